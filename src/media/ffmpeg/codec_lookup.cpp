/*
 * Resolves a codec from a name, first as that of a decoder, then as a four-character tag searched
 * for in the tag tables of the demuxers and after them of the muxers.
 */
#include "media/ffmpeg/codec_lookup.h"

#include <algorithm>
#include <array>
#include <string>

extern "C" {
#include <libavutil/avstring.h>
}

namespace drevo {
namespace {

using Spellings = std::array<uint32_t, 3>;

/// The first character goes to the lowest byte; a short name is padded with zero bytes.
uint32_t PackTag(std::string_view name, int (*spell)(int)) {
  uint32_t tag = 0;
  for (size_t i = 0; i < std::min(name.size(), sizeof tag); ++i) {
    // "avc1" becomes 0x31637661; going through uint8_t keeps a character above 0x7F from being
    // sign-extended over the other bytes.
    tag |= static_cast<uint32_t>(spell(static_cast<uint8_t>(name[i]))) << (8 * i);
  }
  return tag;
}

int AsWritten(int character) { return character; }

template <class Container>
AVCodecID FindTag(const Container* (*next)(void**), const Spellings& tags, uint32_t* matchedTag) {
  void* position = nullptr;
  while (const Container* container = next(&position)) {
    if (!container->codec_tag) continue;
    // All spellings are tried on one container before the next, so an earlier container wins over
    // a closer spelling.
    for (const uint32_t tag : tags) {
      const AVCodecID codec = av_codec_get_id(container->codec_tag, tag);
      if (codec == AV_CODEC_ID_NONE) continue;
      if (matchedTag) *matchedTag = tag;
      return codec;
    }
  }
  return AV_CODEC_ID_NONE;
}

}  // namespace

AVCodecID CodecIdFromName(std::string_view name, uint32_t* matchedTag) {
  if (name.empty()) return AV_CODEC_ID_NONE;
  // A match here leaves `matchedTag` untouched, so a caller that reads it must preset it.
  if (const AVCodec* decoder = avcodec_find_decoder_by_name(std::string(name).c_str())) return decoder->id;

  const Spellings tags{PackTag(name, AsWritten), PackTag(name, av_toupper), PackTag(name, av_tolower)};
  const AVCodecID codec = FindTag(av_demuxer_iterate, tags, matchedTag);
  return codec != AV_CODEC_ID_NONE ? codec : FindTag(av_muxer_iterate, tags, matchedTag);
}

uint32_t CodecTagFromName(std::string_view name) { return __builtin_bswap32(PackTag(name, AsWritten)); }

}  // namespace drevo
