#include "media/ffmpeg/unreadable_bytes.h"

#include <array>

namespace drevo {

bool UnreadableBytes::CanRead(const File& file, int64_t at) {
  std::array<uint8_t, 1> byte;
  return file.ReadAt(at, byte) == S_OK;
}

}  // namespace drevo
