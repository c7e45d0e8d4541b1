// Writes LXF files, which `ffmpeg` can read but not make.
#pragma once

#include <vector>

#include "support/recording.h"

namespace drevo::test {

/// A file of MPEG-2 pictures at 25 frames a second, each followed by its 16-bit audio.
struct LxfRecipe {
  std::vector<RecordedPacket> pictures;
  uint32_t version = 1;
  int channels = 4;  ///< As the file header has it: 2, 4, 8 or 16.
  int tracks = 4;    ///< As the packets have it.
  Bytes vbi;         ///< Goes with every picture.
  bool withDataPackets = false;
};

struct LxfFile {
  Bytes bytes;
  Bytes audio;  ///< Random, and interleaved into the header's channels.
};

LxfFile MakeLxf(const LxfRecipe& recipe);

}  // namespace drevo::test
