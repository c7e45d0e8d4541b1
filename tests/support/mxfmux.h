// MXF files that GStreamer's muxer writes, made at test time like any clip and kept in the same cache.
//
// Its files differ from ffmpeg's where readers go wrong: index segments without delta entries at a variable bit rate,
// sound in the same content packages as long groups of pictures, uncompressed pictures.
//
//   const Path file = MakeWithMxfmux({.name = "mpeg2.mxf", .essence = MxfmuxEssence::kLongGopMpeg2});
#pragma once

#include <iosfwd>
#include <string>

#include "support/scratch.h"

namespace drevo::test {

enum class MxfmuxEssence {
  kLongGopMpeg2,  ///< 4:2:2 in groups of 12 with two B pictures, as ffmpeg encodes it.
  kDv,            ///< The pictures must be 720 by 576.
  kDnxhd,         ///< At 90 Mbit/s, which the encoder takes only for 1280 by 720.
  kUyvy,          ///< Uncompressed 4:2:2, frame-wrapped.
};

/// A shell command that writes `name` with GStreamer's muxer from the pictures of `source`, and its sound as 24-bit
/// PCM when `withSound`. `source` is a path in shell words, or the "{master}" of the exactness harness.
std::string MxfmuxCommand(MxfmuxEssence essence, const std::string& source, const std::string& name,
                          bool withSound = true);

struct MxfmuxRecipe {
  std::string name = "mxfmux.mxf";
  MxfmuxEssence essence = MxfmuxEssence::kLongGopMpeg2;
  int frames = 25;
  int width = 160;  ///< Of MPEG-2 and uncompressed pictures; the others have the sizes they must.
  int height = 128;
  int soundChannels = 2;  ///< 0 for none.
};

/// From numbered pictures and rising tones (support/clip.h).
Path MakeWithMxfmux(const MxfmuxRecipe& recipe);
void PrintTo(const MxfmuxRecipe& recipe, std::ostream* out);

}  // namespace drevo::test
