#include "media/audio/audio_calc.h"

#include <algorithm>

namespace drevo {

int64_t MAudioCalc::DurationToSamples(const AudioFormatDesc& format, double duration) {
  const int64_t rate = format.sampleRate;
  if (rate < 1) return 0;
  // Longer than any block, and short enough to keep the products below in range.
  constexpr double kLongest = 1e9 * kSecond;
  const double due = std::min(duration + remainder_, kLongest);
  const auto time = static_cast<Time>(due);
  const int64_t samples = rate * (time / kSecond) + rate * (time % kSecond) / kSecond;
  remainder_ = due - static_cast<double>(samples) * kSecond / static_cast<double>(rate);
  return samples;
}

int64_t MAudioCalc::DurationToBytes(const AudioFormatDesc& format, double duration) {
  return AudioSamplesToBytes(format, DurationToSamples(format, duration));
}

int64_t MAudioCalc::AudioBlockSamples(const AudioFormatDesc& format, const FrameTimeRecord& frame, Time gapLimit) {
  constexpr Time kAssumedDuration = 333'667;
  const bool follows = lastEnd_ != kNoTime && !(frame.flags & kFrameDiscontinuity) && frame.start >= lastEnd_ &&
                       (gapLimit < 1 || frame.start - lastEnd_ <= gapLimit);
  const Time start = follows ? lastEnd_ : frame.start;
  lastEnd_ = frame.stop > frame.start ? frame.stop : frame.start + kAssumedDuration;
  return DurationToSamples(format, static_cast<double>(lastEnd_) - static_cast<double>(start));
}

int64_t MAudioCalc::AudioBlockBytes(const AudioFormatDesc& format, const FrameTimeRecord& frame, Time gapLimit) {
  return AudioSamplesToBytes(format, AudioBlockSamples(format, frame, gapLimit));
}

}  // namespace drevo
