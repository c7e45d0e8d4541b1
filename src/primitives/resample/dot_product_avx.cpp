/*
 * Sums float products in double precision, eight a round in two accumulators, then a group of
 * four, then the rest.
 */
#include <immintrin.h>

#include "primitives/resample/dot_product.h"
#include "primitives/unaligned.h"

namespace drevo {

double DotProductKernel_32f64f_Avx(const float* a, const float* b, size_t count) {
  const auto fourProducts = [=](size_t i) {
    return _mm256_cvtps_pd(Load<__m128>(a + i)) * _mm256_cvtps_pd(Load<__m128>(b + i));
  };
  __m256d w = {};
  __m256d x = {};
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    w += fourProducts(i);
    x += fourProducts(i + 4);
  }
  if (i + 4 <= count) {
    w += fourProducts(i);
    i += 4;
  }
  if (i < count) {
    double rest = 0;
    for (; i < count; ++i) rest += double{Load<float>(a + i)} * Load<float>(b + i);
    // The up to three last products are summed apart and join lane 0.
    x += __m256d{rest};
  }
  const __m256d lanes = w + x;
  // This adds neighbours within each 128-bit half, so elements 0 and 2 hold the two different
  // sums.
  const __m256d pairs = _mm256_hadd_pd(lanes, lanes);
  return pairs[0] + pairs[2];
}

}  // namespace drevo
