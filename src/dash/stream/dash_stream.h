// One elementary stream of a presentation: a Representation, its segments and the way they become packets.
#pragma once

#include <memory>

#include "dash/download/segment_window.h"
#include "dash/stream/segment_demuxer.h"
#include "media/ffmpeg/format_holder.h"

namespace drevo::dash {

enum class DemuxMode { kFfmpeg, kOwn };

/// Appends a copy of the first stream of `source` to `target`, whose first stream also brings the duration and the bit
/// rate along. Null without memory.
AVStream* AddStreamCopy(const AVFormatContextFFM& source, AVFormatContextFFM& target);

/// Not thread-safe.
class DASHStream {
 public:
  /// `representation` has an addressing.
  DASHStream(StreamKind kind, const Representation& representation, DownloadWaiter& waiter);

  /// Fetches the first segments, describes the stream and decides its mode. 0 or a negative result; after a failure
  /// nothing else may be called.
  int Open(bool forceFfmpeg);

  DemuxMode Mode() const { return mode_; }
  /// Holds one stream.
  const AVFormatContextFFM& Description() const { return description_; }

  /// The results are those of `SegmentDemuxer`, but a text stream that fails only ends.
  int ReadPacket(AVPacket& packet);
  int Seek(Time time, int flags);

  /// Until the next seek.
  bool HasEnded() const { return ended_; }
  /// The decoding time of the packet that was read last; 0 at first and after a seek.
  Time LastPacketTime() const { return lastPacketTime_; }

 private:
  int OpenText();
  int OpenMedia(bool forceFfmpeg);
  AVRational TimeBase() const { return description_.Stream(0)->time_base; }

  const StreamKind kind_;
  const Representation representation_;
  SegmentWindow window_;
  AVFormatContextFFM description_{nullptr};
  std::unique_ptr<SegmentDemuxer> demuxer_;
  DemuxMode mode_ = DemuxMode::kOwn;
  Time lastPacketTime_ = 0;
  bool ended_ = false;
};

}  // namespace drevo::dash
