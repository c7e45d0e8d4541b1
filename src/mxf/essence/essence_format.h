// What a track's essence is, as far as choosing and opening its decoder goes.
#pragma once

#include <string_view>
#include <vector>

#include "media/ffmpeg/api.h"
#include "mxf/metadata/tracks.h"

namespace drevo::mxf {

struct EssenceFormat {
  AVCodecID codec = AV_CODEC_ID_NONE;
  /// Tells the varieties of DV apart.
  std::string_view subtype;
  std::vector<uint8_t> extradata;
  int64_t bitRate = 0;
  int profile = FF_PROFILE_UNKNOWN;
  int level = FF_LEVEL_UNKNOWN;
  /// Whether pictures are stored before others that show first, so that a decoder holds one back.
  bool reorders = false;

  uint32_t width = 0;
  uint32_t height = 0;
  Rational displayAspect;

  SoundFormat sound;

  /// Whether one decoder can go on from essence of this format with essence of `next`.
  bool CanBeFollowedBy(const EssenceFormat& next) const {
    return codec == next.codec && subtype == next.subtype && sound.channels == next.sound.channels &&
           sound.sampleRate == next.sound.sampleRate;
  }
};

}  // namespace drevo::mxf
