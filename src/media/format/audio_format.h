// Audio format descriptors: what makes one valid, and the arithmetic between bytes, samples and time.
//
// A "sample" here is one sample of every channel.
#pragma once

#include <cstdint>

#include "drevo/records.h"

namespace drevo {

inline constexpr int32_t kMaxAudioChannels = 32;
inline constexpr int32_t kMinSampleRate = 3201;
inline constexpr int32_t kMaxSampleRate = 768000;

constexpr bool IsValidSampleBits(int32_t bits) {
  return bits == 16 || bits == 20 || bits == 24 || bits == 32 || bits == kFloatSamples;
}

constexpr bool IsAudioDisabled(const AudioFormatDesc& audio) { return audio.channels < 0; }

/// Whether it describes sound that we can carry.
constexpr bool IsUsableAudioFormat(const AudioFormatDesc& audio) {
  return audio.channels >= 1 && audio.channels <= kMaxAudioChannels && audio.sampleRate >= kMinSampleRate &&
         IsValidSampleBits(audio.bitsPerSample);
}

constexpr bool IsValidAudioProps(const AudioFormatDesc& audio) {
  return IsAudioDisabled(audio) || IsUsableAudioFormat(audio);
}

/// Whether a request asks only for what can be: each field is left at zero or lies within its range.
constexpr bool IsValidAudioRequest(const AudioFormatDesc& audio) {
  return audio.channels >= 0 && audio.channels <= kMaxAudioChannels &&
         (audio.sampleRate == 0 || (audio.sampleRate >= kMinSampleRate && audio.sampleRate <= kMaxSampleRate)) &&
         (audio.bitsPerSample == 0 || IsValidSampleBits(audio.bitsPerSample));
}

/// With `strict`, whether it is usable; without, whether it says anything at all.
constexpr bool IsAudioPropsSet(const AudioFormatDesc& audio, bool strict) {
  return strict ? IsUsableAudioFormat(audio) : audio.channels >= 1 || audio.sampleRate >= 1 || audio.bitsPerSample != 0;
}

constexpr bool AudioPropsEqual(const AudioFormatDesc& a, const AudioFormatDesc& b) {
  return a.channels == b.channels && a.sampleRate == b.sampleRate && a.bitsPerSample == b.bitsPerSample;
}

/// The bytes of one channel's sample: 20 bits take 3. `bits` is valid.
constexpr int32_t BytesPerSample(int32_t bits) { return ((bits < 0 ? -bits : bits) + 7) / 8; }

// All of these answer 0 for a format that is not usable. Times and samples round half away from zero.
constexpr int32_t AudioBlockAlign(const AudioFormatDesc& audio) {
  return IsUsableAudioFormat(audio) ? audio.channels * BytesPerSample(audio.bitsPerSample) : 0;
}
int64_t AudioBytesToSamples(const AudioFormatDesc& audio, int64_t bytes);
int64_t AudioSamplesToBytes(const AudioFormatDesc& audio, int64_t samples);
int64_t AudioTimeToSamples(const AudioFormatDesc& audio, Time time);
int64_t AudioTimeToBytes(const AudioFormatDesc& audio, Time time);
Time AudioSamplesToTime(const AudioFormatDesc& audio, int64_t samples);

/// Sample n of a stream at `rate` lies at n / rate from the start of the time line, and the sample at a time is the
/// nearest one, halves away from zero; 0 for a rate below 1.
int64_t SampleAt(Time time, int32_t rate);
/// The sample of a stream at `rate` that lies where sample `sample` of a stream at `from` lies; 0 for a rate below 1.
int64_t SampleAt(int64_t sample, int32_t from, int32_t rate);

/// The format record of WAV files.
struct [[gnu::packed]] WaveFormat {
  static constexpr uint16_t kPcm = 1;

  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t bytesPerSecond = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraBytes = 0;

  friend bool operator==(const WaveFormat&, const WaveFormat&) = default;
};
static_assert(sizeof(WaveFormat) == 18);

/// All zero for a format that is not usable. The bits are those of the container: 24 for 20, and 32 for float.
WaveFormat AudioPropsToWaveFormat(const AudioFormatDesc& audio);
AudioFormatDesc AudioFormatFromWaveFormat(const WaveFormat& wave);

}  // namespace drevo
