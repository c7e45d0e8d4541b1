/*
 * Reverses the bytes inside each element, or the order of all bytes in a vector. The element-wise
 * calls share one checked template, which passes a byte count and an element width to the kernel
 * picked by kSwapBytes. ReverseVector_8u needs no such kernel and works inwards from both ends.
 */
#include "primitives/vector/byte_order.h"

#include <algorithm>

#include "primitives/dispatch/simd_level.h"
#include "primitives/vector/block_loop.h"
#include "primitives/vector/byte_order_kernels.h"
#include "primitives/vector/lanes.h"

namespace drevo {
namespace {

constexpr SimdDispatchTable kSwapBytes{SwapBytes_Generic, SwapBytes_Generic, SwapBytes_Ssse3, SwapBytes_Ssse3,
                                       SwapBytes_Ssse3};

/// Puts each group of four words in `kWordOrder`, and swaps the bytes of every word.
template <int kWordOrder>
__m128i ReverseWords(__m128i words) {
  // For 4-byte elements, bytes 0 1 2 3 become 2 3 0 1 by the word shuffle, then 3 2 1 0 by the
  // swap.
  return SwapBytesOfWords(_mm_shufflehi_epi16(_mm_shufflelo_epi16(words, kWordOrder), kWordOrder));
}

template <typename T>
SimdStatus ReverseByteOrder(const T* src, T* dst, int32_t count) {
  if (const SimdStatus status = CheckVectors(count, src, dst); IsError(status)) return status;
  kSwapBytes(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), count * sizeof(T), sizeof(T));
  return SimdStatus::kOk;
}

}  // namespace

// Widths of 2, 4 and 8 divide the 16-byte block, so no element straddles two blocks, and a partial
// last block holds whole elements.
void SwapBytes_Generic(const uint8_t* src, uint8_t* dst, size_t bytes, int elementBytes) {
  switch (elementBytes) {
    case 2: return MapVectors(src, dst, bytes, [](__m128i x) { return SwapBytesOfWords(x); });
    case 4: return MapVectors(src, dst, bytes, [](__m128i x) { return ReverseWords<_MM_SHUFFLE(2, 3, 0, 1)>(x); });
    default: return MapVectors(src, dst, bytes, [](__m128i x) { return ReverseWords<_MM_SHUFFLE(0, 1, 2, 3)>(x); });
  }
}

SimdStatus ReverseByteOrder_16u(uint16_t* srcDst, int32_t count) { return ReverseByteOrder(srcDst, srcDst, count); }
SimdStatus ReverseByteOrder_32u(uint32_t* srcDst, int32_t count) { return ReverseByteOrder(srcDst, srcDst, count); }
SimdStatus ReverseByteOrder_64u(uint64_t* srcDst, int32_t count) { return ReverseByteOrder(srcDst, srcDst, count); }

SimdStatus CopyReversingByteOrder_32u(const uint32_t* src, uint32_t* dst, int32_t count) {
  return ReverseByteOrder(src, dst, count);
}

SimdStatus ReverseVector_8u(uint8_t* srcDst, int32_t count) {
  if (const SimdStatus status = CheckVectors(count, srcDst); IsError(status)) return status;
  constexpr ptrdiff_t kStep = sizeof(uint64_t);
  uint8_t* front = srcDst;
  uint8_t* back = srcDst + count;
  // At least 16 bytes must remain, or the two 8-byte words would overlap. With 20 bytes, one pass
  // swaps 0-7 with 12-19 and leaves 8-11 for std::reverse.
  for (; back - front >= 2 * kStep; front += kStep, back -= kStep) {
    // Both words are read before either is written, since the exchange is in place.
    const uint64_t frontBytes = Load<uint64_t>(front);
    Store(front, __builtin_bswap64(Load<uint64_t>(back - kStep)));
    Store(back - kStep, __builtin_bswap64(frontBytes));
  }
  std::reverse(front, back);
  return SimdStatus::kOk;
}

}  // namespace drevo
