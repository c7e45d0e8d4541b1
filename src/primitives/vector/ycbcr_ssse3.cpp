#include <tmmintrin.h>

#include "primitives/unaligned.h"
#include "primitives/vector/ycbcr_kernels.h"

namespace drevo::ycbcr {

void UnpackPixels_Ssse3(const uint8_t* in, Packing packing, uint8_t* luma, uint8_t* cb, uint8_t* cr, ptrdiff_t width) {
  // Sorts eight pixels into 8 Y, 4 Cb and 4 Cr.
  const __m128i order =
      _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 5, 9, 13, 3, 7, 11, 15) ^ _mm_set1_epi8(static_cast<char>(packing));
  // Stores the luma of 16 pixels and gives their 8 Cb and 8 Cr.
  const auto split = [=](ptrdiff_t x) {
    const __m128i a = _mm_shuffle_epi8(Load(in + 2 * x), order);
    const __m128i b = _mm_shuffle_epi8(Load(in + 2 * x + kVectorBytes), order);
    Store(luma + x, _mm_unpacklo_epi64(a, b));
    return _mm_unpackhi_epi32(a, b);
  };
  for (ptrdiff_t x = 0; x < width; x += kUnpackPixels) {
    const __m128i left = split(x);
    const __m128i right = split(x + kUnpackPixels / 2);
    Store(cb + x / 2, _mm_unpacklo_epi64(left, right));
    Store(cr + x / 2, _mm_unpackhi_epi64(left, right));
  }
}

}  // namespace drevo::ycbcr
