#include "media/format/audio_format.h"

#include <algorithm>

namespace drevo {
namespace {

__extension__ using Wide = __int128;

/// value x multiplier / divisor, rounded half away from zero and saturated.
int64_t Scale(int64_t value, int64_t multiplier, int64_t divisor) {
  const Wide product = Wide{value} * multiplier;
  const Wide quotient = (product + (product < 0 ? -divisor : divisor) / 2) / divisor;
  return static_cast<int64_t>(std::clamp<Wide>(quotient, -INT64_MAX, INT64_MAX));
}

}  // namespace

int64_t AudioBytesToSamples(const AudioFormatDesc& audio, int64_t bytes) {
  return IsUsableAudioFormat(audio) ? bytes / AudioBlockAlign(audio) : 0;
}

int64_t AudioSamplesToBytes(const AudioFormatDesc& audio, int64_t samples) {
  return Scale(samples, AudioBlockAlign(audio), 1);
}

int64_t AudioTimeToSamples(const AudioFormatDesc& audio, Time time) {
  return IsUsableAudioFormat(audio) ? SampleAt(time, audio.sampleRate) : 0;
}

int64_t AudioTimeToBytes(const AudioFormatDesc& audio, Time time) {
  return AudioSamplesToBytes(audio, AudioTimeToSamples(audio, time));
}

Time AudioSamplesToTime(const AudioFormatDesc& audio, int64_t samples) {
  return IsUsableAudioFormat(audio) ? Scale(samples, kSecond, audio.sampleRate) : 0;
}

int64_t SampleAt(Time time, int32_t rate) { return rate < 1 ? 0 : Scale(time, rate, kSecond); }

int64_t SampleAt(int64_t sample, int32_t from, int32_t rate) {
  return rate < 1 || from < 1 ? 0 : Scale(sample, rate, from);
}

WaveFormat AudioPropsToWaveFormat(const AudioFormatDesc& audio) {
  if (!IsUsableAudioFormat(audio)) return {};
  const auto blockAlign = static_cast<uint16_t>(AudioBlockAlign(audio));
  const auto sampleRate = static_cast<uint32_t>(audio.sampleRate);
  return {
      .formatTag = WaveFormat::kPcm,
      .channels = static_cast<uint16_t>(audio.channels),
      .sampleRate = sampleRate,
      .bytesPerSecond = sampleRate * blockAlign,
      .blockAlign = blockAlign,
      .bitsPerSample = static_cast<uint16_t>(8 * BytesPerSample(audio.bitsPerSample)),
  };
}

AudioFormatDesc AudioFormatFromWaveFormat(const WaveFormat& wave) {
  return {wave.channels, static_cast<int32_t>(wave.sampleRate), wave.bitsPerSample};
}

}  // namespace drevo
