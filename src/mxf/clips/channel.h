// A channel: one continuous picture, sound or data stream, joined from ranges of tracks of several files.
#pragma once

#include <memory>
#include <string>

#include "mxf/essence/data_source.h"

namespace drevo::mxf {

/// A range of one track of one file.
struct ReelSource {
  std::u16string path;
  /// The file's first track when this is negative, or none has it.
  int64_t trackId = -1;
  std::optional<AesKey> key;
  /// Counted from the first edit unit of the file; the stop is not included.
  std::optional<std::u16string> startTimecode;
  std::optional<std::u16string> stopTimecode;
};

/// May be read once it has a reel.
class CMXFChannel final : public IDataSource {
 public:
  /// A file without essence of its own adds nothing. E_FAIL for essence of another format than the first reel's,
  /// E_INVALIDARG for a start after the stop.
  HRESULT AddReel(const ReelSource& reel, const AbortFlag* abort);
  bool IsEmpty() const { return reels_.empty(); }
  /// The label of the first edit unit that the first reel takes from its file.
  TimecodeRecord GetStartTimecode() const;

  const TrackRecord& GetTrack() const override { return reels_.front().source.GetTrack(); }
  Rational GetEditRate() const override { return reels_.front().source.GetEditRate(); }
  int64_t GetDuration() const override { return reels_.empty() ? 0 : reels_.back().end; }
  int64_t GetTrackDuration() const override;
  CodingOrder GetCodingOrder() const override;
  HRESULT ReadEditUnitSample(int64_t position, size_t skip, AVPacket& packet) const override;
  int64_t GetKeyFrameOffset(int64_t position) const override;
  int64_t GetTemporalOffset(int64_t position) const override;

 private:
  struct CReel {
    std::unique_ptr<CMXFFile> file;
    CMXFDataSource source;
    /// The position in the channel behind its last edit unit.
    int64_t end = 0;
    /// What is added to a position in the channel to get that in the file.
    int64_t shift = 0;
  };

  const CReel* FindReel(int64_t position) const;

  std::vector<CReel> reels_;
};

}  // namespace drevo::mxf
