// MPEG-4 pictures that are stored a whole group to the edit unit.
#pragma once

#include "mxf/essence/container.h"

namespace drevo::mxf {

/// Cuts each edit unit into one packet for each picture. Its positions count pictures.
class CContMpeg4 final : public CDataContainer {
 public:
  explicit CContMpeg4(const IDataSource& source);

  HRESULT Open() override;
  Rational GetEditRate() const override { return pictureRate_; }
  int64_t GetDuration() const override { return source_.GetTrackDuration(); }
  Time GetDurationTime() const override { return EditUnitsToTime(GetDuration(), pictureRate_); }
  bool IsAtEnd() const override { return unread_.empty() && CDataContainer::IsAtEnd(); }
  void Seek(int64_t target) override;
  HRESULT ReadNextSample(AVPacket& packet) override;

 private:
  static constexpr int64_t kUsualGopLength = 50;

  HRESULT LoadGroup();

  const Rational pictureRate_;
  int64_t gopLength_ = kUsualGopLength;
  /// Counted apart from the position, so that a group of another length is neither repeated nor skipped.
  int64_t nextUnit_ = 0;
  /// The headers that a decoder needs, and the edit unit.
  std::vector<uint8_t> group_;
  ByteView unread_;
};

}  // namespace drevo::mxf
