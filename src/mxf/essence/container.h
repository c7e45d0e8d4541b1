// The essence container of one track: it turns the edit units of a data source into timed packets.
#pragma once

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
  int64_t DisplayPositionOf(int64_t position) const;

  const EssenceType& type_;
  const StereoView view_;
  EssenceFormat format_;
};

}  // namespace drevo::mxf
