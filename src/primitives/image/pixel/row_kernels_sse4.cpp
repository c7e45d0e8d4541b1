/*
 * Premultiplies rows with byte shuffles in place of the multiplications and shifts that the
 * generic kernel uses to prepare its words.
 */
#include <smmintrin.h>

#include "primitives/image/pixel/row_kernels.h"
#include "primitives/vector/block_loop.h"

namespace drevo {

void PremultiplyRowAlpha_8u_AC4_Sse4(size_t pixels, uint8_t* row) {
  const __m128i evens = ShuffleOfEachPixel(0, 0, 2, 2);
  const __m128i odds = ShuffleOfEachPixel(1, 1, 3, 3);
  // An index with its top bit set yields zero, so only the upper half of each word receives alpha.
  const __m128i alphas = ShuffleOfEachPixel(kZeroByte, 3, kZeroByte, 3);
  const auto interleave = [](__m128i low, __m128i high) { return _mm_blendv_epi8(high, low, _mm_set1_epi16(0x00FF)); };
  MapVectors(row, row, 4 * pixels, [=](__m128i four) {
    return PremultiplyPixels(_mm_shuffle_epi8(four, evens), _mm_shuffle_epi8(four, odds),
                             _mm_shuffle_epi8(four, alphas), interleave);
  });
}

}  // namespace drevo
