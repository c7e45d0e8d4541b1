// Which samples of a stream belong to a frame: one rule at the stream's own rate and at any other, so that a frame
// carries the same samples however it was reached, and the blocks of frames that follow each other join without a
// sample lost or doubled.
#pragma once

#include <algorithm>

#include "media/format/audio_format.h"

namespace drevo {

/// The samples [first, end) of a stream.
struct SampleSpan {
  int64_t first = 0;
  int64_t end = 0;

  int64_t Count() const { return std::max<int64_t>(end - first, 0); }
};

/// The samples that the frame [start, stop) carries at `rate`: from the sample at its start to the sample at its
/// stop, the stream's own and those that resampling the whole stream in one pass makes alike. A frame that does not
/// stop after it starts lasts 1/29.97 s.
SampleSpan BlockSamples(Time start, Time stop, int32_t rate);

/// Cuts blocks for frames that may leave small gaps between them, as a stream of silence does: a frame that follows
/// the one before within the gap limit takes the samples from that one's stop, so none is lost. Takes no lock.
class MAudioCalc {
 public:
  /// A frame that starts further than this behind the last one's end does not continue it.
  static constexpr Time kDefaultGapLimit = 10 * kMillisecond;

  /// The samples that belong to a frame: from the end of the frame before, when it follows that, else from its own
  /// start, to its stop (`BlockSamples`); 0 for a format without a rate. A `gapLimit` of 0 bridges every gap.
  int64_t AudioBlockSamples(const AudioFormatDesc& format, const FrameTimeRecord& frame,
                            Time gapLimit = kDefaultGapLimit);
  int64_t AudioBlockBytes(const AudioFormatDesc& format, const FrameTimeRecord& frame,
                          Time gapLimit = kDefaultGapLimit);

  /// Forgets the last frame.
  void Reset() { *this = {}; }

 private:
  Time lastEnd_ = kNoTime;
};

}  // namespace drevo
