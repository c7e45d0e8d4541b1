/*
 * Copies a plane row by row, with the kind of store chosen once from the row's width. A streamed
 * row goes through plain copies at its unaligned ends and vector stores between them, and one
 * FinishStores closes the whole plane.
 */
#include "media/picture/copy_plane.h"

#include <cstring>

#include "primitives/dispatch/streaming.h"

namespace drevo {
namespace {

constexpr int32_t kShortestStreamedRow = 128;

/// `to` is aligned and `bytes` are whole vectors.
void StreamCopy16(uint8_t* to, const uint8_t* from, size_t bytes) {
  for (size_t at = 0; at < bytes; at += kVectorBytes) {
    StoreVector<StoreMode::kStreaming>(to + at, Load<__m128i>(from + at));
  }
}

void StreamRow(uint8_t* to, const uint8_t* from, size_t bytes) {
  const size_t head = BytesToAlignment(to);
  // With 130 bytes and a head of 5, `tail` is 117 and 112 bytes are streamed. A row shorter than
  // its head would wrap `bytes - head`.
  const size_t tail = bytes - (bytes - head) % kVectorBytes;
  std::memcpy(to, from, head);
  StreamCopy16(to + head, from + head, tail - head);
  std::memcpy(to + tail, from + tail, bytes - tail);
}

}  // namespace

void CopyPlane(const uint8_t* source, ptrdiff_t sourcePitch, uint8_t* destination, ptrdiff_t destinationPitch,
               ImageSize size) {
  if (size.width < 1) return;
  const StoreMode mode = size.width >= kShortestStreamedRow ? StoreMode::kStreaming : StoreMode::kCached;
  for (int32_t row = 0; row < size.height; ++row) {
    const uint8_t* from = source + row * sourcePitch;
    uint8_t* to = destination + row * destinationPitch;
    if (mode == StoreMode::kStreaming) {
      StreamRow(to, from, size.width);
    } else {
      std::memcpy(to, from, size.width);
    }
  }
  FinishStores(mode);
}

}  // namespace drevo
