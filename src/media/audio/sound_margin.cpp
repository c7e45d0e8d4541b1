/*
 * Stores the sound on either side of a block next to it, so that the block can later be resampled
 * alone without a seam. A margin is a header followed by the samples before the block and those
 * after it, interleaved in the block's own format. ResampleWithMargin checks the header against
 * the format, joins the three pieces into planes, resamples them by their place in the stream and
 * interleaves the result.
 */
#include "media/audio/sound_margin.h"

#include <cstring>

#include "media/audio/audio_calc.h"
#include "media/audio/sample_conversion.h"

namespace drevo {
namespace {

/// Planes of `samples` samples of each channel, in one allocation.
class Planes {
 public:
  // `bytes_` is a multiple of the sample size, so every plane starts on a whole sample. It must
  // stay declared before `data_`, whose size depends on it. The pointers lead into `data_`, so a
  // copied object would still point at the original's memory.
  Planes(const AudioFormatDesc& format, int64_t samples)
      : bytes_(PlaneSampleBytes(format) * samples), data_(bytes_ * format.channels), pointers_(format.channels) {
    for (int32_t channel = 0; channel < format.channels; ++channel)
      pointers_[channel] = data_.data() + channel * bytes_;
  }

  /// The planes from sample `offset` on.
  std::vector<uint8_t*> From(int64_t offset, const AudioFormatDesc& format) {
    std::vector<uint8_t*> at = pointers_;
    for (uint8_t*& plane : at) plane += offset * PlaneSampleBytes(format);
    return at;
  }
  uint8_t* const* Pointers() const { return pointers_.data(); }
  size_t PlaneBytes() const { return bytes_; }

 private:
  size_t bytes_;
  std::vector<uint8_t> data_;
  std::vector<uint8_t*> pointers_;
};

template <class Sample>
HRESULT ResamplePlanes(const SoundMarginHeader& header, int32_t rate, const Planes& input, int64_t first, int32_t count,
                       Planes& output) {
  // The length of the whole plane, with both margins.
  const int64_t inputSamples = static_cast<int64_t>(input.PlaneBytes() / sizeof(Sample));
  for (int32_t channel = 0; channel < header.channels; ++channel) {
    const auto* samples = reinterpret_cast<const Sample*>(input.Pointers()[channel]);
    // The planes begin with the margin, so their first sample lies that far before the block: with
    // `firstSample` 48000 and 64 margin samples, at 47936.
    const HRESULT result = ResampleStreamPart<Sample>(
        header.sampleRate, rate, {samples, static_cast<size_t>(inputSamples)}, header.firstSample - header.samples,
        first, count, reinterpret_cast<Sample*>(output.Pointers()[channel]));
    if (Failed(result)) return result;
  }
  return S_OK;
}

}  // namespace

void WriteSoundMargin(const AudioFormatDesc& format, int64_t firstSample, Time start, Time stop,
                      const uint8_t* const* before, const uint8_t* const* after, std::vector<uint8_t>& margin) {
  // The margin's length is stored too, and the reader goes by it instead of the constant.
  const SoundMarginHeader header{
      firstSample, start, stop, format.channels, format.sampleRate, format.bitsPerSample, kSoundMarginSamples};
  const size_t side = AudioSamplesToBytes(format, kSoundMarginSamples);
  margin.resize(sizeof header + 2 * side);
  std::memcpy(margin.data(), &header, sizeof header);
  InterleavePlanarAudio(format, before, kSoundMarginSamples, margin.data() + sizeof header, format);
  InterleavePlanarAudio(format, after, kSoundMarginSamples, margin.data() + sizeof header + side, format);
}

HRESULT ResampleWithMargin(const AudioFormatDesc& format, std::span<const uint8_t> block,
                           std::span<const uint8_t> margin, int32_t rate, std::vector<uint8_t>& resampled) {
  resampled.clear();
  SoundMarginHeader header;
  if (margin.size() < sizeof header || !IsUsableAudioFormat(format)) return S_FALSE;
  std::memcpy(&header, margin.data(), sizeof header);
  const int32_t align = AudioBlockAlign(format);
  const size_t side = AudioSamplesToBytes(format, header.samples);
  // A margin that does not fit the block exactly is no error: the answer is S_FALSE with
  // `resampled` empty.
  if (header.channels != format.channels || header.sampleRate != format.sampleRate ||
      header.bitsPerSample != format.bitsPerSample || header.samples < 0 || margin.size() != sizeof header + 2 * side ||
      block.size() % align != 0 || rate < kMinSampleRate || rate > kMaxSampleRate) {
    return S_FALSE;
  }

  const auto samples = static_cast<int32_t>(block.size() / align);
  // With 64 margin samples and a block of 480, the planes hold 608: the margins start at 0 and
  // 544, the block at 64.
  Planes input(format, header.samples + samples + header.samples);
  DeinterleaveAudio(format, margin.data() + sizeof header, header.samples, input.From(0, format).data(), format);
  DeinterleaveAudio(format, block.data(), samples, input.From(header.samples, format).data(), format);
  DeinterleaveAudio(format, margin.data() + sizeof header + side, header.samples,
                    input.From(header.samples + samples, format).data(), format);

  const AudioFormatDesc target{format.channels, rate, format.bitsPerSample, format.trackMask};
  // The range comes from the block's times at the new rate, not from scaling its sample count.
  const SampleSpan span = BlockSamples(header.start, header.stop, rate);
  const int64_t first = span.first;
  const auto count = static_cast<int32_t>(span.Count());
  Planes output(target, count);
  const HRESULT result = HasFloatPlanes(format) ? ResamplePlanes<float>(header, rate, input, first, count, output)
                                                : ResamplePlanes<int16_t>(header, rate, input, first, count, output);
  if (Failed(result)) return result;
  // Sized after the last step that can fail, so an error leaves `resampled` empty.
  resampled.resize(AudioSamplesToBytes(target, count));
  InterleavePlanarAudio(target, output.Pointers(), count, resampled.data(), target);
  return S_OK;
}

}  // namespace drevo
