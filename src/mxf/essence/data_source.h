// One track, addressed by edit unit: the track of a single file, or a channel that joins ranges of several.
#pragma once

#include "mxf/file/mxf_file.h"

namespace drevo::mxf {

/// Keeps no position, so it can be shared.
class IDataSource {
 public:
  virtual ~IDataSource() = default;

  /// Describes the essence; for a channel, that of its first reel.
  virtual const TrackRecord& GetTrack() const = 0;
  /// Always `IsRate`.
  virtual Rational GetEditRate() const = 0;
  /// The edit units that can be read.
  virtual int64_t GetDuration() const = 0;
  /// What the header metadata says, at the edit rate of `GetTrack`.
  virtual int64_t GetTrackDuration() const = 0;
  virtual CodingOrder GetCodingOrder() const = 0;

  /// Gives the empty `packet` the track's element, or the `skip`-th behind it.
  virtual HRESULT ReadEditUnitSample(int64_t position, size_t skip, AVPacket& packet) const = 0;
  /// To the edit unit where decoding must start: 0 or less.
  virtual int64_t GetKeyFrameOffset(int64_t position) const = 0;
  /// To where the picture that shows at `position` is stored.
  virtual int64_t GetTemporalOffset(int64_t position) const = 0;
};

/// A track of an open file, which must outlive it.
class CMXFDataSource final : public IDataSource {
 public:
  CMXFDataSource(CMXFFile& file, const TrackRecord& track) : file_(&file), track_(&track) {}

  const TrackRecord& GetTrack() const override { return *track_; }
  Rational GetEditRate() const override { return file_->EditRate(); }
  int64_t GetDuration() const override { return file_->EditUnitCount(); }
  int64_t GetTrackDuration() const override { return track_->duration; }
  CodingOrder GetCodingOrder() const override { return file_->GetCodingOrder(); }

  HRESULT ReadEditUnitSample(int64_t position, size_t skip, AVPacket& packet) const override {
    return file_->ReadElement(*track_, position, skip, packet);
  }
  int64_t GetKeyFrameOffset(int64_t position) const override { return file_->GetKeyFrameOffset(position); }
  int64_t GetTemporalOffset(int64_t position) const override { return file_->GetTemporalOffset(position); }

 private:
  CMXFFile* file_;
  const TrackRecord* track_;
};

/// An element that is read to learn about its track.
class ProbedElement {
 public:
  ProbedElement(const IDataSource& source, int64_t position)
      : result_(source.ReadEditUnitSample(position, 0, *packet_)) {}

  HRESULT Result() const { return result_; }
  /// Empty after a failure.
  ByteView Bytes() const { return {packet_->data, static_cast<size_t>(packet_->size)}; }

 private:
  AVPacketPtr packet_ = MakeAVPacket();
  HRESULT result_;
};

}  // namespace drevo::mxf
