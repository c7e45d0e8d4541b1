/*
 * Keeps audio as one plane per channel and brings each appended block into the buffer's format. A
 * block that already matches is split straight into `samples_`; another is split into `staging_`,
 * downmixed if asked, and resampled onto the end of `samples_`. A change of sample type or rate
 * builds its result in `staging_` and swaps the two. `staging_` can therefore hold leftovers
 * between calls, and each use has to empty it first.
 */
#include "media/audio/audio_buffer.h"

#include <algorithm>

namespace drevo {
namespace {

constexpr int32_t kAllChannels = MChannelsBuffer::kAllChannels;

/// Appends the planes of `source` to those of `target`, whose further planes get silence.
template <class Sample>
HRESULT ResampleChannelBuffers(std::vector<AudioResampleChannel<Sample>>& resamplers, MChannelsBuffer& source,
                               int32_t inRate, MChannelsBuffer& target, int32_t outRate) {
  // Resamplers already there stay in place, so a stream appended in several blocks goes on without
  // a break at the joins.
  resamplers.resize(std::min(source.GetChannelCount(), target.GetChannelCount()));
  if (resamplers.empty()) return S_OK;
  for (auto& resampler : resamplers) {
    if (Failed(resampler.Configure(inRate, outRate))) return E_FAIL;
  }

  const size_t count = source.GetDataSize() / sizeof(Sample);
  const size_t offset = target.GetDataSize();
  // Makes room for the most that can come out, zeroed so that planes without a resampler hold
  // silence; the last Resize cuts this to what was produced.
  HRESULT result = target.Resize(offset + resamplers[0].MaxOutput(count) * sizeof(Sample), kAllChannels, /*zero=*/true);
  if (Failed(result)) return result;

  int32_t produced = 0;
  for (int32_t channel = 0; channel < std::ssize(resamplers) && Succeeded(result); ++channel) {
    const auto* input = reinterpret_cast<const Sample*>(source.GetChannelPointer(channel));
    // Fetched after the Resize above, which can move the planes.
    auto* output = reinterpret_cast<Sample*>(target.GetChannelPointer(channel, offset));
    result = resamplers[channel].Process({input, count}, output, produced);
  }
  target.Resize(offset + produced * sizeof(Sample), kAllChannels, /*zero=*/false);
  return result;
}

}  // namespace

HRESULT MAudioBuffer2::SetFormat(const AudioFormatDesc& format, int32_t samples) {
  if (samples < 0) return E_POINTER;
  if (!IsUsableAudioFormat(format)) return E_INVALIDARG;
  // Set before BytesOf, which takes the size of a sample from `format_`.
  format_ = format;
  return samples_.Reset(BytesOf(samples), format.channels, /*zero=*/true);
}

int32_t MAudioBuffer2::ChangeFormat(const AudioFormatDesc& format) {
  if (IsAudioDisabled(format)) {
    Reset(/*clearFormat=*/false);
    format_ = format;
    return 0;
  }
  // Nothing needs converting. SetFormat refuses an unusable format, and the old one then stays.
  if (GetSampleCount() == 0) {
    SetFormat(format);
    return 0;
  }

  // The order matters: ChangeRate picks its resamplers by the sample type set here, and channels
  // come last so that added silent ones are not resampled.
  if (IsValidSampleBits(format.bitsPerSample)) ChangeSampleType(format.bitsPerSample);
  if (format.sampleRate >= kMinSampleRate && format.sampleRate != format_.sampleRate) ChangeRate(format.sampleRate);
  if (format.channels >= 1 && format.channels <= kMaxAudioChannels) {
    samples_.SetChannelCount(format.channels, /*zero=*/true);
    format_.channels = format.channels;
  }
  format_.trackMask = format.trackMask;
  return GetSampleCount();
}

HRESULT MAudioBuffer2::AppendSamples(const AudioFormatDesc& format, const uint8_t* block, size_t bytes,
                                     AppendOptions options) {
  if (!IsUsableAudioFormat(format) || bytes > INT32_MAX) return E_INVALIDARG;
  if (IsAudioDisabled(format_)) return kErrNotSupported;
  if ((!IsValid() || (options.adopt && GetSampleCount() == 0)) && Failed(SetFormat(format))) return E_OUTOFMEMORY;

  const bool direct = AudioPropsEqual(format, format_);
  MChannelsBuffer& planes = direct ? samples_ : staging_;
  staging_.Empty();
  const auto count = static_cast<int32_t>(AudioBytesToSamples(format, bytes));
  const size_t offset = planes.GetDataSize();
  // Splitting also converts to the buffer's own sample type, so sizes follow `format_` in both
  // sets of planes: 480 samples in 16-bit planes take 960 bytes each, whatever the input's depth.
  if (Failed(planes.Resize(offset + BytesOf(count), format.channels, /*zero=*/!block))) return E_OUTOFMEMORY;
  if (block) DeinterleaveAudio(format, block, count, planes.GetChannelPointers(offset), format_);
  if (direct) return S_OK;

  // Has to precede resampling, which takes just the channels that both sides have: stereo into
  // mono would keep the first channel alone.
  if (options.downmix && format.channels > format_.channels)
    staging_.Downmix(format_.channels, HasFloatPlanes(format_));
  return Resample(staging_, format.sampleRate, samples_, format_.sampleRate);
}

int32_t MAudioBuffer2::RemoveFromStart(int32_t count) {
  const int32_t held = GetSampleCount();
  if (count < 0) count = held;
  samples_.Consume(BytesOf(count));
  return held > 0 ? count : 0;
}

int32_t MAudioBuffer2::RemoveFromEnd(int32_t count) {
  if (IsAudioDisabled(format_)) return 0;
  if (count < 0) return -1;
  const int32_t held = GetSampleCount();
  count = std::min(count, held);
  samples_.Resize(BytesOf(held - count), kAllChannels, /*zero=*/false);
  return count;
}

int32_t MAudioBuffer2::InsertSilence(int32_t count) {
  if (count < 1) return 0;
  // A negative amount moves the start back: 480 samples in 16-bit planes are -960 bytes. Consume
  // answers 0 for an empty buffer or when memory runs out.
  return samples_.Consume(-static_cast<int64_t>(BytesOf(count))) != 0 ? -count : 0;
}

HRESULT MAudioBuffer2::ZeroPadTo(int32_t count) {
  if (count < 1) return S_OK;
  if (!IsValid()) return kErrNothingOpen;
  if (GetSampleCount() >= count) return S_FALSE;
  const size_t held = samples_.GetDataSize();
  // Growing and shrinking again leaves zeros behind the samples held: with 100 held and 160 asked
  // for, samples 100 to 159 read as silence, while the count stays 100 and the next append writes
  // over them.
  if (Failed(samples_.Resize(BytesOf(count), kAllChannels, /*zero=*/true))) return E_OUTOFMEMORY;
  return samples_.Resize(held, kAllChannels, /*zero=*/false);
}

void MAudioBuffer2::Reset(bool clearFormat) {
  samples_.Empty();
  resamplers16_.clear();
  resamplersFloat_.clear();
  if (clearFormat) {
    // Without planes IsValid is false, which makes the next append call SetFormat.
    samples_.SetChannelCount(0, /*zero=*/false);
    format_.channels = format_.bitsPerSample = 0;
  }
}

void MAudioBuffer2::ResetAll(bool clearFormat) {
  Reset(clearFormat);
  staging_.Clear();
  samples_.Clear();
  // A format that was kept needs planes again, or IsValid would fail.
  samples_.SetChannelCount(format_.channels, /*zero=*/true);
}

HRESULT MAudioBuffer2::Resample(MChannelsBuffer& source, int32_t inRate, MChannelsBuffer& target, int32_t outRate) {
  return HasFloatPlanes(format_) ? ResampleChannelBuffers(resamplersFloat_, source, inRate, target, outRate)
                                 : ResampleChannelBuffers(resamplers16_, source, inRate, target, outRate);
}

HRESULT MAudioBuffer2::ChangeSampleType(int32_t bits) {
  // Depths whose planes have the same type differ in the field alone, so their samples stay as
  // they are.
  if (const bool toFloat = HasFloatPlanes({.bitsPerSample = bits}); toFloat != HasFloatPlanes(format_)) {
    const HRESULT result = toFloat ? samples_.ConvertToFloat(staging_) : samples_.ConvertTo16(staging_);
    if (Failed(result)) return result;
    std::swap(samples_, staging_);
  }
  format_.bitsPerSample = bits;
  return S_OK;
}

HRESULT MAudioBuffer2::ChangeRate(int32_t rate) {
  // Emptied because Resample appends, and leftovers would come out in front.
  HRESULT result = staging_.Reset(0, samples_.GetChannelCount(), /*zero=*/false);
  if (Succeeded(result)) result = Resample(samples_, format_.sampleRate, staging_, rate);
  if (Failed(result)) return result;
  // Until this swap `samples_` keeps its old contents and rate, so a failure above changes
  // neither. 480 samples at 48,000 Hz become about 441 at 44,100.
  std::swap(samples_, staging_);
  format_.sampleRate = rate;
  return S_OK;
}

}  // namespace drevo
