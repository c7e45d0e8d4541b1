/*
 * Converts interleaved audio in stages: split into one plane per channel, fold surplus channels,
 * resample each plane, spread mono, and interleave in the output format. Process wraps this for a
 * fixed output format and owns the result block, while Convert writes into the caller's buffer;
 * both take the lock and then share ConvertLocked. The resamplers in state_ are kept from call to
 * call while the formats stay the same, so blocks of one stream should come in order through one
 * converter.
 */
#include "objects/packer/audio_channel_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "media/audio/downmix.h"
#include "media/audio/sample_conversion.h"

namespace drevo {
namespace {

constexpr size_t kWaveFormatCompared = 16;  ///< All but the extra size.
constexpr int64_t kSpareFrames = 512;

// Adds up to three and clears the two low bits: 481 becomes 484, and 484 stays.
int64_t RoundUpTo4(int64_t value) { return (value + 3) & ~int64_t{3}; }

/// Channels of whole bytes: 20 bits count as three.
int32_t FrameBytes(const WaveFormat& format) { return format.channels * BytesPerSample(format.bitsPerSample); }

bool CanConvert(const WaveFormat& format) { return IsConvertibleWaveFormat(format) && format.channels >= 1; }

/// The planes' own format: 16-bit integers on the integer path, else floats.
AudioFormatDesc PlaneFormat(int32_t channels, int32_t rate, bool integer) {
  return {channels, rate, integer ? 16 : kFloatSamples};
}

}  // namespace

void AudioChannelConverter::SetOutputFormat(const WaveFormat& format) {
  const std::scoped_lock lock(mutex_);
  requested_ = format;
  // Process compares this field too, so an input with a nonzero extra size is converted even when
  // the rest of its format matches.
  requested_.extraBytes = 0;
}

const uint8_t* AudioChannelConverter::Process(const WaveFormat* input, const uint8_t* data, uint32_t& bytes) {
  if (!input || input->sampleRate == 0) return nullptr;
  const std::scoped_lock lock(mutex_);
  if (std::memcmp(input, &requested_, kWaveFormatCompared) == 0 && input->extraBytes == requested_.extraBytes) {
    return data;
  }
  // Precedes the division by FrameBytes below, which needs at least one channel.
  if (!CanConvert(*input) || !CanConvert(requested_)) return nullptr;
  const int64_t frames = bytes / FrameBytes(*input);
  const int64_t estimate = frames * requested_.sampleRate / input->sampleRate;
  // The spare frames cover the rounding in ConvertLocked. For 480 frames from 48,000 to 44,100 Hz
  // the estimate is 441 and the capacity 953 frames, where ConvertLocked asks for 448.
  const int64_t capacity = (estimate + kSpareFrames) * FrameBytes(requested_);
  if (capacity > UINT32_MAX) return nullptr;
  try {
    if (output_.size() < static_cast<size_t>(capacity)) output_.resize(capacity);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::memset(output_.data(), 0, capacity);
  auto size = static_cast<uint32_t>(capacity);
  // Convert would lock mutex_ a second time, which a std::mutex does not allow on the same thread.
  if (Failed(ConvertLocked(*input, requested_, data, bytes, output_.data(), size))) return nullptr;
  bytes = size;
  return output_.data();
}

HRESULT AudioChannelConverter::Convert(const WaveFormat& input, const WaveFormat& output, const uint8_t* data,
                                       uint32_t bytes, uint8_t* buffer, uint32_t& size) {
  const std::scoped_lock lock(mutex_);
  return ConvertLocked(input, output, data, bytes, buffer, size);
}

HRESULT AudioChannelConverter::ConvertLocked(const WaveFormat& input, const WaveFormat& output, const uint8_t* data,
                                             uint32_t bytes, uint8_t* buffer, uint32_t& size) {
  if (!CanConvert(input) || !CanConvert(output)) return kErrUnsupportedFormat;
  // The size asked for is deliberately above the exact result: one extra frame, then rounding up
  // to four, before and after the change of rate.
  const int64_t blockFrames = RoundUpTo4(bytes / FrameBytes(input) + 1);
  const int64_t neededFrames = RoundUpTo4(std::llround(double(output.sampleRate) * blockFrames / input.sampleRate));
  const int64_t needed = FrameBytes(output) * neededFrames;
  if (!buffer) {
    size = static_cast<uint32_t>(std::min<int64_t>(needed, UINT32_MAX));
    return S_OK;
  }
  if (size < needed) return E_OUTOFMEMORY;
  if (!data) return E_POINTER;

  if (!configured_ || state_.input != input || state_.output != output || state_.speed != 1) {
    // Cleared first, so that a failed configuration is tried again on the next call and not taken
    // for a usable state.
    configured_ = false;
    if (const HRESULT result = ConfigureAudioConverter(state_, input, output); Failed(result)) return result;
    configured_ = true;
  }

  const int32_t inChannels = input.channels;
  const int32_t outChannels = output.channels;
  const auto frames = static_cast<int32_t>(bytes / FrameBytes(input));
  const bool integer = state_.Is16Bit();
  const size_t planeBytes = integer ? 2 : 4;
  const int64_t room = std::llround(double(output.sampleRate) * frames / input.sampleRate + 4);
  const int64_t most = integer ? state_.channels16[0].MaxOutput(frames) : state_.channelsFloat[0].MaxOutput(frames);
  // Takes the larger of the plain estimate with four frames to spare and the resampler's own upper
  // limit, since the planes must hold whatever it produces.
  const auto outFrames = static_cast<int32_t>(std::max(room, most));

  std::array<uint8_t*, kMaxAudioChannels> in{};
  std::array<uint8_t*, kMaxAudioChannels> out{};
  try {
    for (int32_t channel = 0; channel < std::max(inChannels, outChannels); ++channel) {
      if (channel < inChannels) inputPlanes_[channel].assign(planeBytes * frames, 0);
      // The zeros matter: output channels without a source stay silent, as the last four do when
      // stereo goes to six channels.
      if (channel < outChannels) outputPlanes_[channel].assign(planeBytes * outFrames, 0);
      in[channel] = inputPlanes_[channel].data();
      out[channel] = outputPlanes_[channel].data();
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }

  const AudioFormatDesc source = AudioFormatFromWaveFormat(input);
  DeinterleaveAudio(source, data, frames, in.data(), PlaneFormat(inChannels, source.sampleRate, integer));
  // Folding before resampling leaves fewer channels to resample.
  if (inChannels > outChannels) DownmixPlanes(std::span(in.data(), inChannels), outChannels, frames, !integer);

  int32_t produced = 0;
  for (int32_t channel = 0; channel < std::min(inChannels, outChannels); ++channel) {
    if (const HRESULT result = ResampleChannel(channel, frames, produced); Failed(result)) return result;
  }
  // Copies the finished plane, so mono is resampled once; channels from the third on remain
  // silent.
  if (inChannels == 1 && outChannels >= 2) std::memcpy(out[1], out[0], planeBytes * produced);

  InterleavePlanarAudio(PlaneFormat(outChannels, output.sampleRate, integer), out.data(), produced, buffer,
                        AudioFormatFromWaveFormat(output));
  size = static_cast<uint32_t>(FrameBytes(output) * produced);
  return S_OK;
}

HRESULT AudioChannelConverter::ResampleChannel(int32_t channel, int32_t samples, int32_t& produced) {
  // The null pointer argument carries just the sample type, by which the plane bytes are read and
  // written.
  const auto run = [&](auto& resampler, auto* sample) {
    using Sample = std::remove_pointer_t<decltype(sample)>;
    const auto* from = reinterpret_cast<const Sample*>(inputPlanes_[channel].data());
    return resampler.Process(std::span(from, samples), reinterpret_cast<Sample*>(outputPlanes_[channel].data()),
                             produced);
  };
  return state_.Is16Bit() ? run(state_.channels16[channel], static_cast<int16_t*>(nullptr))
                          : run(state_.channelsFloat[channel], static_cast<float*>(nullptr));
}

}  // namespace drevo
