/*
 * Copies channels out of interleaved audio and applies gain ramps to it in place. Both functions
 * step through the block by its alignment, the bytes of one sample of all channels, and reach a
 * channel by its offset within that. For gain, AmplifierFor picks the loop for the sample type,
 * and the Amplify overloads scale and saturate each sample.
 */
#include "host/frame/audio_effects.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "media/audio/packed_sample.h"
#include "media/format/audio_format.h"
#include "primitives/unaligned.h"

namespace drevo {
namespace {

// Clamps before rounding, since std::lround has no defined result for a value that long cannot
// hold. A 16-bit 20000 at factor 2 thus gives 32767.
long RoundInto(double value, double lowest, double highest) { return std::lround(std::clamp(value, lowest, highest)); }

template <class Integer>
Integer Amplify(Integer sample, double factor) {
  using Limits = std::numeric_limits<Integer>;
  return static_cast<Integer>(RoundInto(sample * factor, Limits::min(), Limits::max()));
}

Int24 Amplify(Int24 sample, double factor) {
  return Int24::From(static_cast<int32_t>(RoundInto(sample.Value() * factor, Int24::kMin, Int24::kMax)));
}

float Amplify(float sample, double factor) { return static_cast<float>(std::clamp(sample * factor, -1.0, 1.0)); }

template <class Sample>
void AmplifyChannel(uint8_t* first, size_t stride, size_t samples, double startFactor, double endFactor) {
  // Divides by the count, not by one less, so the ramp stops a step short of the end and a
  // following block can start there: 0 to 1 over 4 samples gives 0, 0.25, 0.5, 0.75.
  const double slope = (endFactor - startFactor) / static_cast<double>(samples);
  for (size_t i = 0; i < samples; ++i) {
    uint8_t* sample = first + i * stride;
    Store(sample, Amplify(Load<Sample>(sample), startFactor + slope * static_cast<double>(i)));
  }
}

auto AmplifierFor(int32_t bits) {
  switch (bits) {
    case 16: return AmplifyChannel<int16_t>;
    case 32: return AmplifyChannel<int32_t>;
    case kFloatSamples: return AmplifyChannel<float>;
    default: return AmplifyChannel<Int24>;
  }
}

// Amplitude, not power: 20 dB is a factor of 10 and -20 dB is 0.1.
double FactorOf(double decibels) {
  // Saturates every sample but silence, and keeps the factor finite.
  constexpr double kLoudest = 200;
  return std::pow(10.0, std::min(decibels, kLoudest) / 20);
}

}  // namespace

std::vector<uint8_t> SelectChannels(const AudioFormatDesc& format, std::span<const uint8_t> block,
                                    std::span<const int32_t> channels) {
  const size_t width = BytesPerSample(format.bitsPerSample);
  const size_t stride = AudioBlockAlign(format);
  const size_t samples = block.size() / stride;
  std::vector<uint8_t> selected(samples * channels.size() * width);
  for (size_t slot = 0; slot < channels.size(); ++slot) {
    // Skipped slots keep the zeros that the vector was made with.
    if (channels[slot] < 0 || channels[slot] >= format.channels) continue;
    for (size_t i = 0; i < samples; ++i) {
      // For channel 1 alone of 16-bit stereo, sample i goes from byte 4i + 2 to byte 2i.
      std::copy_n(&block[i * stride + channels[slot] * width], width, &selected[(i * channels.size() + slot) * width]);
    }
  }
  return selected;
}

void ApplyGain(const AudioFormatDesc& format, std::span<uint8_t> block, std::optional<int32_t> channel, double startDb,
               double endDb) {
  const size_t stride = AudioBlockAlign(format);
  // Guarantees the ramp at least one sample to divide by.
  if (block.size() < stride) return;
  const auto amplify = AmplifierFor(format.bitsPerSample);
  for (int32_t index = 0; index < format.channels; ++index) {
    // A channel number that the format lacks matches nothing and leaves the block unchanged.
    if (channel && index != *channel) continue;
    amplify(block.data() + index * BytesPerSample(format.bitsPerSample), stride, block.size() / stride,
            FactorOf(startDb), FactorOf(endDb));
  }
}

}  // namespace drevo
