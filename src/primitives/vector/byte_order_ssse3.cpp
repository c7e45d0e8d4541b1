/*
 * Reverses the bytes of each element with a single table shuffle per vector.
 */
#include <tmmintrin.h>

#include "primitives/vector/block_loop.h"
#include "primitives/vector/byte_order_kernels.h"

namespace drevo {

void SwapBytes_Ssse3(const uint8_t* src, uint8_t* dst, size_t bytes, int elementBytes) {
  const __m128i positions = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // Flipping the low index bits mirrors positions within an element: for width 4, 5 ^ 3 = 6.
  const __m128i mirrored = positions ^ _mm_set1_epi8(static_cast<char>(elementBytes - 1));
  MapVectors(src, dst, bytes, [=](__m128i x) { return _mm_shuffle_epi8(x, mirrored); });
}

}  // namespace drevo
