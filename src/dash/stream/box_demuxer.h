// The usual way to read video and audio: our own fragment reader, straight out of the segments.
#pragma once

#include "dash/bmff/fragment_reader.h"
#include "dash/download/segment_window.h"
#include "dash/stream/segment_demuxer.h"

namespace drevo::dash {

class BoxDemuxer final : public SegmentDemuxer {
 public:
  /// Reads the initialization segment, and the stream's first segment up to its first sample.
  BoxDemuxer(SegmentWindow& window, AVRational timeBase, std::optional<uint32_t> trackId);

  int ReadPacket(AVPacket& packet) override;
  /// Only starts the download. The next read finishes the seek, so all streams fetch at once and an abort loses
  /// nothing.
  int Seek(Time time, int flags) override;

 private:
  bool MoveTo(uint32_t index);
  void EnterCurrent();
  int FinishSeek();

  SegmentWindow& window_;
  const AVRational timeBase_;
  FragmentReader reader_;
  /// In the time base.
  std::optional<int64_t> seekTarget_;
};

}  // namespace drevo::dash
