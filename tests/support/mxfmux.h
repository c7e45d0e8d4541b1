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
  kLongGopMpeg2,  ///< 4:2:2, open groups of 12 with two B pictures, as ffmpeg encodes it.
  kDv,            ///< 720 by 576, whatever size is asked for.
  kDnxhd,         ///< 1280 by 720 at 90 Mbit/s, the smallest that the encoder in GStreamer takes.
  kUyvy,          ///< Uncompressed 4:2:2, frame-wrapped.
};

struct MxfmuxRecipe {
  std::string name = "mxfmux.mxf";
  MxfmuxEssence essence = MxfmuxEssence::kLongGopMpeg2;
  int frames = 25;
  int width = 160;
  int height = 128;
  /// Pink noise at 48 kHz in 24-bit samples, the same in every channel but shifted; 0 for none.
  int soundChannels = 2;
};

Path MakeWithMxfmux(const MxfmuxRecipe& recipe);
void PrintTo(const MxfmuxRecipe& recipe, std::ostream* out);

/// The pink noise that those files carry, for a file of `frames` at 25 a second: `channels` 24-bit samples at a time.
Path PinkNoiseWav(int frames, int channels);

}  // namespace drevo::test
