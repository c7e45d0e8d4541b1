/*
 * Checks both formats and prepares a resampler for each channel they share, in either the 16-bit
 * or the float array. ConfigureFirst sets up the leading channels of an array and puts fresh
 * objects in the rest, so a count of 0 clears the array that is not in use.
 */
#include "media/audio/audio_converter.h"

#include <algorithm>
#include <cmath>

#include "primitives/arithmetic.h"

namespace drevo {
namespace {

template <class Channels>
HRESULT ConfigureFirst(Channels& channels, size_t count, int32_t inRate, int32_t outRate) {
  std::fill(channels.begin() + count, channels.end(), typename Channels::value_type());
  for (size_t channel = 0; channel < count; ++channel) {
    if (Failed(channels[channel].Configure(inRate, outRate))) return E_FAIL;
  }
  return S_OK;
}

}  // namespace

bool IsConvertibleWaveFormat(const WaveFormat& format) {
  return IsValidSampleBits(format.bitsPerSample) && format.sampleRate != 0 && format.channels <= kMaxAudioChannels;
}

HRESULT ConfigureAudioConverter(AudioConverterState& converter, const WaveFormat& input, const WaveFormat& output,
                                double speed) {
  // Written as a negated range so that NaN is refused too.
  if (!(speed >= 0.1 && speed <= 10)) return E_INVALIDARG;
  if (!IsConvertibleWaveFormat(input) || !IsConvertibleWaveFormat(output)) return kErrUnsupportedFormat;

  const size_t count = std::min<size_t>(input.channels, output.channels);
  const size_t count16 = input.bitsPerSample == 16 && output.bitsPerSample == 16 ? count : 0;
  const auto inRate = Saturate<int32_t>(input.sampleRate);
  // At speed 2 an output of 48,000 Hz is resampled to 96,000.
  const auto outRate = Saturate<int32_t>(std::llround(output.sampleRate * speed));
  if (Failed(ConfigureFirst(converter.channels16, count16, inRate, outRate)) ||
      Failed(ConfigureFirst(converter.channelsFloat, count - count16, inRate, outRate))) {
    return E_FAIL;
  }
  // Recorded last, so a refused format or speed leaves the earlier settings in place.
  converter.input = input;
  converter.output = output;
  converter.speed = speed;
  return S_OK;
}

}  // namespace drevo
