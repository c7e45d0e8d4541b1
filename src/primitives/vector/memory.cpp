/*
 * Fills and copies blocks of bytes, either with the plain library calls or with streaming stores
 * that bypass the cache. The streaming path splits the block into an unaligned head, a body of
 * whole aligned vectors and a tail, and streams only the body. FinishStores follows on both paths.
 */
#include "primitives/vector/memory.h"

#include <algorithm>

namespace drevo {
namespace {

/// The part of a block that consists of whole aligned vectors, as offsets into the block.
struct AlignedPart {
  // A destination 11 bytes short of a boundary with 100 bytes to write gives begin 11 and end 91:
  // five vectors and a tail of 9. A block that ends before the boundary is all head.
  AlignedPart(const void* block, size_t bytes)
      : begin(std::min(BytesToAlignment(block), bytes)), end(bytes - (bytes - begin) % kVectorBytes) {}

  // Must stay declared before `end`, whose initializer reads it.
  size_t begin;
  size_t end;
};

void StreamFill(uint8_t value, uint8_t* dst, size_t bytes) {
  const AlignedPart body(dst, bytes);
  const __m128i pattern = _mm_set1_epi8(static_cast<char>(value));
  std::memset(dst, value, body.begin);
  for (size_t i = body.begin; i < body.end; i += kVectorBytes) StoreVector<StoreMode::kStreaming>(dst + i, pattern);
  std::memset(dst + body.end, value, bytes - body.end);
}

void StreamCopy(const uint8_t* src, uint8_t* dst, size_t bytes) {
  // Alignment follows the destination, because streaming stores demand it; the source may be
  // unaligned.
  const AlignedPart body(dst, bytes);
  std::memmove(dst, src, body.begin);
  for (size_t i = body.begin; i < body.end; i += kVectorBytes) {
    StoreVector<StoreMode::kStreaming>(dst + i, Load(src + i));
  }
  std::memmove(dst + body.end, src + body.end, bytes - body.end);
}

}  // namespace

void FillBlock_8u(uint8_t value, void* dst, size_t bytes, StoreMode mode) {
  if (mode == StoreMode::kStreaming) {
    StreamFill(value, static_cast<uint8_t*>(dst), bytes);
  } else {
    std::memset(dst, value, bytes);
  }
  FinishStores(mode);
}

void CopyBlock_8u(const void* src, void* dst, size_t bytes, StoreMode mode) {
  if (mode == StoreMode::kStreaming) {
    StreamCopy(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), bytes);
  } else {
    std::memmove(dst, src, bytes);
  }
  FinishStores(mode);
}

SimdStatus FillVector_8u(uint8_t value, uint8_t* dst, int32_t count) {
  const SimdStatus status = CheckVectors(count, dst);
  if (status == SimdStatus::kOk) FillBlock_8u(value, dst, count);
  return status;
}

}  // namespace drevo
