// The essence container of one track: it turns the edit units of a data source into timed packets.
#pragma once

#include <optional>

#include "mxf/essence/data_source.h"
#include "mxf/essence/essence_format.h"

namespace drevo::mxf {

/// What is particular to one kind of essence.
struct EssenceType {
  AVMediaType trackKind;
  /// Null when there is nothing to tell.
  HRESULT (*describe)(const IDataSource&, EssenceFormat&) = nullptr;
  /// Null when packets hold the elements as they are stored.
  HRESULT (*convert)(const SoundFormat&, AVPacket&) = nullptr;
  /// Key frames and the display order are as the index says. Otherwise each edit unit stands alone.
  bool followsIndex = false;
};

enum class StereoView { kLeftOrOnly, kRight };

/// Whether the index gives display positions whose pictures it places beyond the edit units of `source`: the writer
/// left out pictures of the last group that were to be stored behind its last, so that the picture before them,
/// which shows after them, has no display position of its own.
bool LeadsBeyondItsUnits(const IDataSource& source);

/// Holds the read position. For one thread at a time; the source must outlive it.
class CDataContainer {
 public:
  CDataContainer(const EssenceType& type, const IDataSource& source, StereoView view = StereoView::kLeftOrOnly)
      : source_(source), type_(type), view_(view) {}
  virtual ~CDataContainer() = default;

  /// Learns the format; comes before any read. S_FALSE when the descriptor lacks something, so that it stays unknown.
  virtual HRESULT Open();
  AVMediaType GetTrackKind() const { return type_.trackKind; }
  const EssenceFormat& GetFormat() const { return format_; }

  /// Positions, and the times of packets, count units of this rate.
  virtual Rational GetEditRate() const { return source_.GetEditRate(); }
  virtual int64_t GetDuration() const { return source_.GetDuration(); }
  /// The edit units over which the pictures show: beyond `GetDuration` where the last group is missing pictures that
  /// were to be stored behind the last one, and that the index still gives display positions.
  int64_t GetShownDuration() const { return std::max(GetDuration(), shownEnd_); }
  /// As the header metadata gives it.
  virtual Time GetDurationTime() const;

  /// Of the next packet, in coding order.
  Time GetCurrentTime() const { return EditUnitsToTime(position_, GetEditRate()); }
  virtual bool IsAtEnd() const { return position_ >= GetDuration(); }

  /// Goes to where decoding must start for the unit `target`, or for the first or the last when it is beyond them.
  virtual void Seek(int64_t target);

  /// Fills the empty `packet`, and moves on even when that fails. S_FALSE for an empty edit unit, kErrEndOfFile at the
  /// end of the track and of the file.
  virtual HRESULT ReadNextSample(AVPacket& packet);

 protected:
  int64_t ClampToTrack(int64_t position) const { return std::max<int64_t>(std::min(position, GetDuration() - 1), 0); }

  const IDataSource& source_;
  int64_t position_ = 0;

 private:
  /// A picture of the group being read, whose display position the index gives, or the group's start.
  struct PlacedPicture {
    int64_t shown;
    uint16_t temporalReference;
  };

  /// Nothing when no display position of the index leads to the picture stored at `position`.
  std::optional<int64_t> DisplayPositionOf(int64_t position) const;
  int64_t PlaceInDisplayOrder(int64_t position, ByteView picture);
  /// Where the pictures of the last group stop showing, as reading them places them; 0 where the index leads to no
  /// picture beyond the edit units.
  int64_t MeasureShownEnd();

  const EssenceType& type_;
  const StereoView view_;
  EssenceFormat format_;
  /// Read since the last group header or seek.
  std::optional<PlacedPicture> placed_;
  int64_t shownEnd_ = 0;
};

}  // namespace drevo::mxf
