// A way of turning the segments of one stream into packets.
#pragma once

#include "drevo/records.h"
#include "media/ffmpeg/api.h"

namespace drevo::dash {

inline constexpr int kErrCannotSeek = -1;

/// Results are 0 or FFmpeg's errors: AVERROR_EOF after the last packet, AVERROR_HTTP_SERVER_ERROR for data that did
/// not come, AVERROR_INVALIDDATA for data that cannot be read, AVERROR_EXIT on an abort.
class SegmentDemuxer {
 public:
  virtual ~SegmentDemuxer() = default;

  /// Fills the empty `packet`, but for its stream index.
  virtual int ReadPacket(AVPacket& packet) = 0;
  /// `flags` are FFmpeg's AVSEEK_FLAG values.
  virtual int Seek(Time time, int flags) = 0;
};

}  // namespace drevo::dash
