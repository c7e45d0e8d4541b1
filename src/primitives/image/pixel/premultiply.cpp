/*
 * Multiplies colour bytes by their pixel's alpha, in place. ProcessRows checks the region and runs
 * the row kernel for the processor level; both kernels prepare their words differently but share
 * the arithmetic of PremultiplyPixels.
 */
#include "primitives/image/pixel/premultiply.h"

#include "primitives/dispatch/simd_level.h"
#include "primitives/image/pixel/region.h"
#include "primitives/image/pixel/row_kernels.h"
#include "primitives/vector/block_loop.h"

namespace drevo {
namespace {

void PremultiplyRowAlpha_8u_AC4_Generic(size_t pixels, uint8_t* row) {
  MapVectors(row, row, 4 * pixels, [](__m128i four) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i doubler = _mm_set1_epi16(0x0101);
    // Multiplying a byte by 0x0101 puts it in both halves of its word, and the two shifts put
    // alpha in the upper half of both words. For byte 200 and alpha 128 the product's high word is
    // 25700, whose top byte is 100.
    const __m128i alpha = _mm_srli_epi32(four, 24);
    return PremultiplyPixels(_mm_mullo_epi16(four & lowBytes, doubler),
                             _mm_mullo_epi16(_mm_srli_epi16(four, 8), doubler),
                             _mm_slli_epi32(alpha, 8) | _mm_slli_epi32(alpha, 24),
                             [=](__m128i low, __m128i high) { return low | (high & ~lowBytes); });
  });
}

constexpr SimdDispatchTable kPremultiplyRow{PremultiplyRowAlpha_8u_AC4_Generic, PremultiplyRowAlpha_8u_AC4_Generic,
                                            PremultiplyRowAlpha_8u_AC4_Generic, PremultiplyRowAlpha_8u_AC4_Sse4,
                                            PremultiplyRowAlpha_8u_AC4_Sse4};

}  // namespace

SimdStatus PremultiplyImageAlpha_8u_AC4(uint8_t* image, int32_t step, ImageSize size) {
  return ProcessRows(size, kPremultiplyRow.Current(), PixelRows{image, step, 4});
}

}  // namespace drevo
