/*
 * Turns times into sample counts by placing both edges of a frame on the sample grid and
 * subtracting, so frames that share an edge neither lose nor repeat a sample. MAudioCalc remembers
 * the last end, so its answers depend on calls in stream order.
 */
#include "media/audio/audio_calc.h"

namespace drevo {
namespace {

/// A frame without a stop of its own lasts this long.
constexpr Time kAssumedDuration = 333'667;

}  // namespace

SampleSpan BlockSamples(Time start, Time stop, int32_t rate) {
  if (stop <= start) stop = start + kAssumedDuration;
  return {SampleAt(start, rate), SampleAt(stop, rate)};
}

int64_t MAudioCalc::AudioBlockSamples(const AudioFormatDesc& format, const FrameTimeRecord& frame, Time gapLimit) {
  // A frame that overlaps the last one does not follow it. After an end at 400,000, a start at
  // 450,000 is 5 ms late, within the default limit, and its block begins at 400,000.
  const bool follows = lastEnd_ != kNoTime && !(frame.flags & kFrameDiscontinuity) && frame.start >= lastEnd_ &&
                       (gapLimit < 1 || frame.start - lastEnd_ <= gapLimit);
  const Time start = follows ? lastEnd_ : frame.start;
  lastEnd_ = frame.stop > frame.start ? frame.stop : frame.start + kAssumedDuration;
  return IsUsableAudioFormat(format) ? BlockSamples(start, lastEnd_, format.sampleRate).Count() : 0;
}

int64_t MAudioCalc::AudioBlockBytes(const AudioFormatDesc& format, const FrameTimeRecord& frame, Time gapLimit) {
  return AudioSamplesToBytes(format, AudioBlockSamples(format, frame, gapLimit));
}

}  // namespace drevo
