/*
 * Adds and multiplies samples in place with saturation. For 16-bit pairs, CombineScaled takes its
 * arithmetic from Sum or Product and picks a path by the sign of the scale: exact results rounded
 * down to size, plain saturation, or saturation followed by a left shift. The 32-bit product with
 * a constant runs one sample at a time in 64-bit arithmetic. Arguments are checked before anything
 * is written.
 */
#include "primitives/vector/sample_arithmetic.h"

#include <algorithm>

#include "primitives/arithmetic.h"
#include "primitives/vector/block_loop.h"
#include "primitives/vector/lanes.h"
#include "primitives/vector/memory.h"

namespace drevo {
namespace {

// Beyond these scale factors every result is 0.
constexpr int kMaxSumShift = 16;
// The largest product is -32768 * -32768 = 2^30. A shift of 30 leaves 1, while 31 leaves exactly a
// half, which rounds to the even 0.
constexpr int kMaxProductShift = 30;
// The same bound for 32-bit factors, whose largest product is 2^62.
constexpr int kMaxWideProductShift = 62;

/// The exact results for eight pairs of words.
struct WideResults {
  __m128i low;
  __m128i high;
};

struct Sum {
  static WideResults Exact(__m128i a, __m128i b) {
    const __m128i ones = _mm_set1_epi16(1);
    // Multiplying the interleaved words by one and adding neighbours gives 32-bit sums, so 30000 +
    // 30000 is 60000 instead of wrapping.
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), ones), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), ones)};
  }
  static __m128i Saturated(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
};

struct Product {
  static WideResults Exact(__m128i a, __m128i b) {
    const __m128i lowWords = _mm_mullo_epi16(a, b);
    const __m128i highWords = _mm_mulhi_epi16(a, b);
    // The low and high halves of each product are joined into one signed lane: -300 * 200 has the
    // halves 0x15A0 and 0xFFFF, which make -60000.
    return {_mm_unpacklo_epi16(lowWords, highWords), _mm_unpackhi_epi16(lowWords, highWords)};
  }
  static __m128i Saturated(__m128i a, __m128i b) {
    const WideResults products = Exact(a, b);
    return _mm_packs_epi32(products.low, products.high);
  }
};

template <typename Operation, int kMaxShift>
SimdStatus CombineScaled(const int16_t* src, int16_t* srcDst, int32_t count, int32_t scale) {
  if (const SimdStatus status = CheckVectors(count, src, srcDst); IsError(status)) return status;
  if (scale > kMaxShift) return ZeroVector(srcDst, count);

  if (scale == 0) {
    CombineVectors(src, srcDst, count, [](__m128i a, __m128i b) { return Operation::Saturated(a, b); });
  } else if (scale > 0) {
    CombineVectors(src, srcDst, count, [=](__m128i a, __m128i b) {
      // The shift needs the unsaturated result. At scale 1, 30000 + 30000 gives 30000; saturated
      // first, it would give 16384.
      const WideResults exact = Operation::Exact(a, b);
      return _mm_packs_epi32(RoundShiftLanes(exact.low, scale), RoundShiftLanes(exact.high, scale));
    });
  } else {
    // What saturates before the shift would saturate after it, and 16 places saturate everything but 0.
    const int shift = -std::max(scale, -16);
    CombineVectors(src, srcDst, count,
                   [=](__m128i a, __m128i b) { return ShiftLeftSaturated(Operation::Saturated(a, b), shift); });
  }
  return SimdStatus::kOk;
}

template <typename Operation>
void TransformInPlace(int32_t* samples, int32_t count, Operation operation) {
  // Operations take an int64_t, so each sample is widened before it is multiplied.
  for (int32_t i = 0; i < count; ++i) Store(samples + i, Saturate<int32_t>(operation(Load<int32_t>(samples + i))));
}

}  // namespace

SimdStatus AddVector_32f(const float* src, float* srcDst, int32_t count) {
  if (const SimdStatus status = CheckVectors(count, src, srcDst); IsError(status)) return status;
  CombineVectors(src, srcDst, count,
                 [](__m128i a, __m128i b) { return _mm_add_ps(_mm_castsi128_ps(b), _mm_castsi128_ps(a)); });
  return SimdStatus::kOk;
}

SimdStatus AddVector_16s(const int16_t* src, int16_t* srcDst, int32_t count) {
  return AddVectorScaled_16s(src, srcDst, count, 0);
}

SimdStatus AddVectorScaled_16s(const int16_t* src, int16_t* srcDst, int32_t count, int32_t scale) {
  return CombineScaled<Sum, kMaxSumShift>(src, srcDst, count, scale);
}

SimdStatus MultiplyVector_16s(const int16_t* src, int16_t* srcDst, int32_t count, int32_t scale) {
  return CombineScaled<Product, kMaxProductShift>(src, srcDst, count, scale);
}

SimdStatus MultiplyVectorByConstant_16s(int16_t value, int16_t* srcDst, int32_t count) {
  if (const SimdStatus status = CheckVectors(count, srcDst); IsError(status)) return status;
  if (value == 0) return ZeroVector(srcDst, count);
  // A factor of 1 changes nothing, so the vector is left as it is.
  if (value != 1) {
    MapVectors(srcDst, srcDst, count, [=](__m128i x) { return Product::Saturated(x, _mm_set1_epi16(value)); });
  }
  return SimdStatus::kOk;
}

SimdStatus MultiplyVectorByConstant_32s(int32_t value, int32_t* srcDst, int32_t count, int32_t scale) {
  if (const SimdStatus status = CheckVectors(count, srcDst); IsError(status)) return status;
  if (value == 0 || scale > kMaxWideProductShift) return ZeroVector(srcDst, count);

  // Scale 0 with a value of 1 matches neither branch, as the samples would stay the same.
  if (scale > 0) {
    TransformInPlace(srcDst, count, [=](int64_t x) { return RoundShift(x * value, scale); });
  } else if (scale < 0 || value != 1) {
    // Saturating before the shift bounds the result by 2^31 * 2^31 = 2^62, which fits int64_t;
    // TransformInPlace then saturates again. With 31 places, 1 already exceeds the maximum, so
    // lower scales add nothing.
    const int shift = -std::max(scale, -31);
    TransformInPlace(srcDst, count, [=](int64_t x) { return int64_t{Saturate<int32_t>(x * value)} << shift; });
  }
  return SimdStatus::kOk;
}

}  // namespace drevo
