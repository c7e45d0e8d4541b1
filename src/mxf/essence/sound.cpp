/*
 * Describes the sound of a track as a PCM or A-law format and rewrites packets whose samples are
 * laid out differently. The Describe functions share DescribeSound, which checks the ranges and
 * picks the codec from the sample width. The Convert functions work on a packet that already holds
 * an element: the AIFF one swaps bytes in place, while the D10 one builds a new, smaller packet.
 */
#include "mxf/essence/sound.h"

#include "mxf/essence/describe.h"
#include "primitives/unaligned.h"

namespace drevo::mxf {
namespace {

constexpr uint32_t kMostChannels = 32;
constexpr uint32_t kD10Channels = 8;
constexpr uint32_t kD10SampleRate = 48000;
constexpr size_t kD10HeaderSize = 4;

AVCodecID PcmCodecOf(uint32_t bits) {
  switch (bits) {
    case 16: return AV_CODEC_ID_PCM_S16LE;
    case 20:
    // Samples of 20 bits share the codec of 24. Widths that are not listed, 8 among them, pass
    // DescribeSound but leave the codec as NONE unless the caller sets one.
    case 24: return AV_CODEC_ID_PCM_S24LE;
    case 32: return AV_CODEC_ID_PCM_S32LE;
    default: return AV_CODEC_ID_NONE;
  }
}

HRESULT DescribeSound(const std::optional<SoundFormat>& sound, EssenceFormat& format) {
  if (!sound) return S_FALSE;
  // The rule holds for one or two channels only: 12 bits are refused for stereo but accepted for
  // four channels.
  const bool isOddWidth = sound->channels <= 2 && sound->bits < 16 && sound->bits != 8;
  if (sound->sampleRate == 0 || sound->sampleRate > INT32_MAX || sound->channels < 1 ||
      sound->channels > kMostChannels || sound->bits < 4 || sound->bits > 64 || isOddWidth) {
    return E_INVALIDARG;
  }
  format.sound = *sound;
  format.codec = PcmCodecOf(sound->bits);
  return S_OK;
}

/// Keeps the top `kBytes` of each 24-bit sample, which lies in bits 4 to 27 of its word.
template <size_t kBytes>
void PackD10Samples(const uint8_t* words, size_t frames, size_t channels, uint8_t* out) {
  for (; frames > 0; --frames, words += kD10Channels * sizeof(uint32_t)) {
    for (size_t channel = 0; channel < channels; ++channel, out += kBytes) {
      // For three bytes the shift is 4 and brings bits 4 to 27 down to 0 to 23; for two it is 12
      // and keeps bits 12 to 27. The bits above them land beyond the bytes that are copied.
      const uint32_t sample = Load<uint32_t>(words + channel * sizeof(uint32_t)) >> (28 - 8 * kBytes);
      std::memcpy(out, &sample, kBytes);
    }
  }
}

}  // namespace

HRESULT DescribePcm(const IDataSource& source, EssenceFormat& format) {
  return DescribeSound(ReadSoundFormat(source.GetTrack()), format);
}

HRESULT DescribeAlaw(const IDataSource& source, EssenceFormat& format) {
  const HRESULT result = DescribePcm(source, format);
  // DescribePcm chose a codec for linear samples of that width, so it is replaced, but only when
  // the description succeeded.
  if (result == S_OK) format.codec = AV_CODEC_ID_PCM_ALAW;
  return result;
}

HRESULT DescribeD10Sound(const IDataSource& source, EssenceFormat& format) {
  const std::optional<SoundFormat> sound = ReadSoundFormat(source.GetTrack(), kD10SampleRate);
  // PackD10Samples finds eight words to a frame and can write only two or three bytes for each
  // sample. Missing sound passes this test and becomes S_FALSE in DescribeSound.
  if (sound && (sound->channels > kD10Channels || sound->SampleBytes() < 2 || sound->SampleBytes() > 3)) return E_FAIL;
  return DescribeSound(sound, format);
}

HRESULT ConvertAiffSamples(const SoundFormat& sound, AVPacket& packet) {
  const int64_t size = sound.SampleBytes();
  // The bytes are reversed in place, and the buffer may be shared with another reference.
  if (av_packet_make_writable(&packet) < 0) return E_OUTOFMEMORY;
  // Single-byte samples need no change, and an incomplete sample at the end keeps its order.
  for (int64_t at = 0; size > 1 && at + size <= packet.size; at += size) {
    std::reverse(packet.data + at, packet.data + at + size);
  }
  return S_OK;
}

HRESULT ConvertD10Samples(const SoundFormat& sound, AVPacket& packet) {
  const AVPacketPtr element = MakeAVPacket();
  // The move leaves `packet` blank, ready for a new buffer, while `element` keeps the source bytes
  // alive until they are packed.
  av_packet_move_ref(element.get(), &packet);
  // The minimum keeps an element shorter than its header from wrapping the unsigned difference; it
  // then has no words.
  const size_t words = (element->size - std::min<size_t>(element->size, kD10HeaderSize)) / sizeof(uint32_t);
  // A frame of samples takes the words of all eight channels, but an element that the end of a file cut short may
  // end in one that holds only those of the channels that are used: that frame is heard too.
  const size_t unused = kD10Channels - std::min<size_t>(sound.channels, kD10Channels);
  // With two channels six words are unused: 10 words give (10 + 6) / 8 = 2 frames, but 9 give only
  // one, as the second frame lacks a channel.
  const size_t frames = sound.channels > 0 ? (words + unused) / kD10Channels : 0;
  if (frames == 0) return S_OK;
  if (av_new_packet(&packet, static_cast<int>(frames * sound.FrameBytes())) < 0) return E_OUTOFMEMORY;
  const auto pack = sound.SampleBytes() == 2 ? PackD10Samples<2> : PackD10Samples<3>;
  pack(element->data + kD10HeaderSize, frames, sound.channels, packet.data);
  return S_OK;
}

}  // namespace drevo::mxf
