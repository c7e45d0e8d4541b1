#include "primitives/image/pixel/premultiply.h"

#include "primitives/dispatch/simd_level.h"
#include "primitives/image/pixel/region.h"
#include "primitives/image/pixel/row_kernels.h"
#include "primitives/vector/block_loop.h"

namespace drevo {
namespace {

void PremultiplyRowAlpha_8u_AC4_Generic(size_t pixels, uint8_t* row) {
  MapVectors(row, row, 4 * pixels, [](__m128i four) {
    const __m128i alpha = _mm_srli_epi32(four, 24);
    const __m128i twice = alpha | _mm_slli_epi32(alpha, 8);
    return PremultiplyPixels(four, twice | _mm_slli_epi32(twice, 16));
  });
}

constexpr SimdDispatchTable kPremultiplyRow{PremultiplyRowAlpha_8u_AC4_Generic, PremultiplyRowAlpha_8u_AC4_Generic,
                                            PremultiplyRowAlpha_8u_AC4_Ssse3, PremultiplyRowAlpha_8u_AC4_Ssse3,
                                            PremultiplyRowAlpha_8u_AC4_Ssse3};

}  // namespace

SimdStatus PremultiplyImageAlpha_8u_AC4(uint8_t* image, int32_t step, ImageSize size) {
  return ProcessRows(size, kPremultiplyRow.Current(), PixelRows{image, step, 4});
}

}  // namespace drevo
