// The initialization segment and the media segments of a stream as one run of bytes, for FFmpeg to read.
#pragma once

#include <vector>

#include "dash/download/segment_window.h"

namespace drevo::dash {

class SegmentBytes {
 public:
  /// The window stands at the stream's start, and from now on nothing else moves it.
  explicit SegmentBytes(SegmentWindow& window);

  /// Waits for at least one byte and answers how many it copied, or a failure of `SegmentDemuxer`; never 0.
  int Read(std::span<uint8_t> target);

  /// The size of a segment is known only once it has been read, so only a single resource can be sought beyond the
  /// farthest byte read so far.
  bool Seek(uint64_t position);

  /// Whether this is ISO-BMFF, judged by a sample from the initialization segment and the first two media segments.
  /// When these are too small for the sample, the answer is no. Ends at position 0.
  bool HasFileTypeBox();

 private:
  bool IsInInitSegment() const { return starts_.empty() || position_ < starts_.front(); }
  uint32_t SegmentsPassed() const { return window_.CurrentIndex() - window_.StartIndex(); }

  SegmentWindow& window_;
  /// The position of each media segment that has been reached.
  std::vector<uint64_t> starts_;
  uint64_t position_ = 0;
  uint64_t farthest_ = 0;
};

}  // namespace drevo::dash
