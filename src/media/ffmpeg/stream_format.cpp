/*
 * Converts between FFmpeg's stream parameters and the record that packets carry. FillStreamFormat
 * reads a stream into a record, and FillStreamFromFormat writes one back for opening a decoder.
 * Two checks save needless work: DescribesStream compares a record with the stream it came from,
 * and IsStreamFormatChanged compares it with an opened decoder. The record keeps a full clone of
 * the parameters beside its plain fields, and on the way back the plain fields are laid over that
 * clone.
 */
#include "media/ffmpeg/stream_format.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/copy_values.h"
#include "core/value/fourcc.h"
#include "media/ffmpeg/codec_lookup.h"
#include "media/ffmpeg/owners.h"
#include "platform/text/case.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

constexpr std::pair<MediaType, AVMediaType> kMediaTypes[] = {
    {MediaType::kVideo, AVMEDIA_TYPE_VIDEO},
    {MediaType::kAudio, AVMEDIA_TYPE_AUDIO},
    {MediaType::kSubtitle, AVMEDIA_TYPE_SUBTITLE},
};

MediaType MediaTypeOf(AVMediaType type) {
  for (const auto& [ours, theirs] : kMediaTypes) {
    if (theirs == type) return ours;
  }
  return MediaType::kOther;
}

// The way back is not exact: whatever MediaTypeOf made kOther, an attachment for instance, returns
// as data.
AVMediaType CodecTypeOf(MediaType type) {
  for (const auto& [ours, theirs] : kMediaTypes) {
    if (ours == type) return theirs;
  }
  return AVMEDIA_TYPE_DATA;
}

std::string CodecNameOf(const AVCodecParameters& codec) {
  if (const AVCodec* decoder = avcodec_find_decoder(codec.codec_id); decoder && decoder->name) return decoder->name;
  return codec.codec_tag ? ToUtf8(FourccToName(codec.codec_tag)) : std::string();
}

// The shape of the whole picture, from the shape of one pixel times the size: 720 x 576 with
// pixels of 16:15 gives 11520 : 8640, so 4:3. The codec's pixel shape goes before the container's.
// The height may be negative, as in pictures stored bottom-up, hence the absolute value; the
// products are 64 bits wide so that large sizes do not overflow.
AVRational DisplayAspectOf(const AVStream& stream) {
  const AVCodecParameters& codec = *stream.codecpar;
  AVRational sample = codec.sample_aspect_ratio.num ? codec.sample_aspect_ratio : stream.sample_aspect_ratio;
  // With no pixel shape known, the denominator may be 0 too; 1 keeps the ratio below from becoming
  // 0 : 0.
  if (sample.num == 0) sample.den = 1;
  return ReduceRatio(int64_t{sample.num} * codec.width, sample.den * std::abs(int64_t{codec.height}));
}

// Ties references, so a comparison copies nothing, but the result must not outlive `codec`.
// Extradata is left out, since a tie would compare its pointer and not its bytes.
auto Essentials(const AVCodecParameters& codec) {
  return std::tie(codec.codec_type, codec.codec_id, codec.codec_tag, codec.format, codec.width, codec.height,
                  codec.field_order, codec.sample_rate, codec.ch_layout.nb_channels, codec.block_align,
                  codec.bits_per_coded_sample, codec.bit_rate);
}

void FillCodecIdentity(const MStreamFormat& format, AVCodecParameters& codec) {
  uint32_t tag = 0;
  codec.codec_id = CodecIdFromName(format.codecName, &tag);
  if (codec.codec_id == AV_CODEC_ID_NONE) tag = CodecTagFromName(format.codecName);
  if (format.mediaType == MediaType::kVideo) codec.codec_tag = tag;
}

}  // namespace

Extradata::Extradata(std::span<const uint8_t> bytes) {
  // No padding for empty input: Size() takes an empty vector for 0 bytes and otherwise subtracts
  // the padding.
  if (bytes.empty()) return;
  padded_.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
  CopyValues(bytes, padded_.begin());
}

AVCodecID MStreamFormat::CodecId() const { return parameters ? parameters->codec_id : CodecIdFromName(codecName); }

std::span<const uint8_t> ExtradataOf(const AVCodecParameters& parameters) {
  if (!parameters.extradata || parameters.extradata_size < 1) return {};
  return {parameters.extradata, static_cast<size_t>(parameters.extradata_size)};
}

HRESULT SetExtradata(AVCodecParameters& parameters, std::span<const uint8_t> bytes) {
  uint8_t* copy = nullptr;
  if (!bytes.empty()) {
    copy = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!copy) return E_OUTOFMEMORY;
    CopyValues(bytes, copy);
  }
  // Freed only now that the copy is made, so a failed allocation leaves the old bytes in place,
  // and `bytes` may point into them.
  av_free(std::exchange(parameters.extradata, copy));
  parameters.extradata_size = static_cast<int>(bytes.size());
  return S_OK;
}

MStreamFormat FillStreamFormat(const AVStream& stream, const CodecTiming& timing) {
  const AVCodecParameters& codec = *stream.codecpar;
  MStreamFormat format{
      .mediaType = MediaTypeOf(codec.codec_type),
      .extradata = Extradata(ExtradataOf(codec)),
      .timeBase = stream.time_base,
      .bitsPerCodedSample = codec.bits_per_coded_sample,
      .bitRate = static_cast<int32_t>(codec.bit_rate),
      .codecName = CodecNameOf(codec),
      .parameters = CloneCodecParameters(codec),
  };
  if (format.mediaType == MediaType::kVideo) {
    const AVRational aspect = DisplayAspectOf(stream);
    format.width = codec.width;
    format.height = codec.height;
    format.aspectX = aspect.num;
    format.aspectY = aspect.den;
    format.frameRate = DetectStreamFrameRate(stream, timing);
  } else if (format.mediaType == MediaType::kAudio) {
    format.sampleRate = codec.sample_rate;
    format.channels = codec.ch_layout.nb_channels;
    format.blockAlign = codec.block_align;
  }
  return format;
}

bool DescribesStream(const MStreamFormat& format, const AVStream& stream, const CodecTiming& timing) {
  // A record filled by hand has no parameters and so never matches. The plain comparisons come
  // first, and the frame rate is worked out last, when nothing else has differed.
  if (!format.parameters || Essentials(*format.parameters) != Essentials(*stream.codecpar)) return false;
  if (format.timeBase.num != stream.time_base.num || format.timeBase.den != stream.time_base.den) return false;
  if (!std::ranges::equal(format.extradata.Bytes(), ExtradataOf(*stream.codecpar))) return false;
  if (format.mediaType != MediaType::kVideo) return true;

  // Compared apart from the essentials, because the pixel shape may come from the stream itself
  // and the frame rate depends on `timing`.
  const AVRational aspect = DisplayAspectOf(stream);
  return format.aspectX == aspect.num && format.aspectY == aspect.den &&
         format.frameRate == DetectStreamFrameRate(stream, timing);
}

HRESULT FillStreamFromFormat(const MStreamFormat& format, AVStream& stream) {
  AVCodecParameters& codec = *stream.codecpar;
  if (!format.parameters) {
    FillCodecIdentity(format, codec);
  } else if (avcodec_parameters_copy(&codec, format.parameters.get()) < 0) {
    // The copy replaces everything in `codec`, extradata included, so the record's own fields have
    // to be written after it.
    return E_OUTOFMEMORY;
  }
  codec.codec_type = CodecTypeOf(format.mediaType);
  // A time base with a zero or negative part could not convert any stamp; 100 ns is the record's
  // own default.
  stream.time_base = format.timeBase.num >= 1 && format.timeBase.den >= 1 ? format.timeBase : kTimeBase100ns;

  if (format.mediaType == MediaType::kVideo) {
    codec.width = format.width;
    codec.height = format.height;
    // Undoes DisplayAspectOf: 4:3 at 720 x 576 gives 576 * 4 : 720 * 3 = 2304 : 2160, so pixels of
    // 16:15.
    stream.sample_aspect_ratio =
        ReduceRatio(std::abs(int64_t{format.height}) * format.aspectX, int64_t{format.width} * format.aspectY);
  } else {
    // A layout whose count already fits is kept, since it may say more than a count does, such as
    // which speakers are meant. Otherwise it is released first, as a custom layout owns memory,
    // and the default one for the count takes its place.
    if (codec.ch_layout.nb_channels != format.channels) {
      av_channel_layout_uninit(&codec.ch_layout);
      av_channel_layout_default(&codec.ch_layout, format.channels);
    }
    codec.sample_rate = format.sampleRate;
    codec.block_align = format.blockAlign;
  }
  codec.bits_per_coded_sample = format.bitsPerCodedSample;
  // Cloned parameters hold the rate in 64 bits, the record in 32, so theirs stays.
  if (!format.parameters) codec.bit_rate = format.bitRate;
  return SetExtradata(codec, format.extradata.Bytes());
}

bool IsStreamFormatChanged(const MStreamFormat& format, const AVCodec* codec, const AVCodecParameters* parameters) {
  if (!codec || !parameters) return true;
  // A record that names no codec asks for no change, whatever its other fields say.
  if (format.codecName.empty()) return false;
  if (!EqualsNoCase(format.codecName, codec->name)) return true;

  // 0 means not stated: a width of 0 fits any decoder, while 1280 against an opened 1920 calls for
  // another.
  const auto differs = [](int32_t stated, int32_t opened) { return stated != 0 && stated != opened; };
  if (format.mediaType == MediaType::kVideo) {
    if (differs(format.width, parameters->width) || differs(format.height, parameters->height)) return true;
  } else if (format.mediaType == MediaType::kAudio) {
    if (differs(format.sampleRate, parameters->sample_rate)) return true;
    if (differs(format.channels, parameters->ch_layout.nb_channels)) return true;
  }
  // Reached when name and sizes agree; new header bytes still need a new decoder, but a record
  // without any does not.
  return format.extradata.Size() > 0 && !std::ranges::equal(format.extradata.Bytes(), ExtradataOf(*parameters));
}

}  // namespace drevo
