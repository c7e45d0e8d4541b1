/*
 * Applies a constant to each row of an image in place. For pixels of three or four bytes, the
 * constant's bytes are repeated into a pattern that is combined with the row a vector at a time,
 * by an operation picked once from `scale`. Images of one byte per pixel need no pattern and hand
 * their rows to the byte row functions.
 */
#include "primitives/image/pixel/constant_arithmetic.h"

#include "primitives/image/pixel/pixel_pattern.h"
#include "primitives/image/pixel/region.h"
#include "primitives/vector/block_loop.h"
#include "primitives/vector/byte_arithmetic.h"
#include "primitives/vector/byte_scaling.h"

namespace drevo {
namespace {

/// Replaces each vector of the image by `operation(vector, the pattern's bytes at that place)`.
template <typename Operation>
void CombineWithPattern(const PixelPattern& pattern, PixelRows<uint8_t> image, ImageSize size, Operation operation) {
  // Each block starts again at the pattern's first byte, so the period must be a whole number of
  // pixels, for 3 bytes as for 4.
  constexpr size_t kPeriod = PixelPattern::kPeriod;
  const auto combinePeriod = [=](const uint8_t* in, uint8_t* out) {
#pragma GCC unroll 3
    for (size_t i = 0; i < kPeriod; i += kVectorBytes) Store(out + i, operation(Load(in + i), Load(pattern.At(i))));
  };
  const auto combineRow = [&](size_t pixels, uint8_t* row) {
    ForEachBlock<kPeriod, 1, 1>(row, row, pixels * image.pixelBytes, combinePeriod);
  };
  ForEachRow(size, combineRow, image);
}

/// Adds bytes as 16-bit words, applies `scaleWords` and saturates to bytes again.
template <typename ScaleWords>
auto ScaledSum(ScaleWords scaleWords) {
  // Words keep the carry that bytes would lose: 200 + 100 at scale 1 gives 150, where saturating
  // first would give 128. The final pack reads words as signed, so `scaleWords` must not return
  // more than 32767, or a large sum would become 0 instead of 255.
  return [=](__m128i x, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(c, zero));
    return _mm_packus_epi16(scaleWords(low), scaleWords(high));
  };
}

SimdStatus AddImageConstant(const uint8_t* values, PixelRows<uint8_t> image, ImageSize size, int32_t scale) {
  if (const SimdStatus status = CheckRegion(size, values, image.first); IsError(status)) return status;
  const PixelPattern pattern({values, image.pixelBytes});
  const auto apply = [&](auto operation) { CombineWithPattern(pattern, image, size, operation); };
  if (scale == 0) {
    apply([](__m128i x, __m128i c) { return _mm_adds_epu8(x, c); });
  } else if (scale > kMaxSumShift) {
    // The largest sum is 510, and from scale 10 on even that rounds to 0, as 510 / 1024 is below a
    // half.
    apply([](__m128i, __m128i) { return _mm_setzero_si128(); });
  } else if (scale > 0) {
    apply(ScaledSum([=](__m128i sums) { return RoundShiftWords(sums, scale); }));
  } else if (scale >= -kMaxLeftShift) {
    apply(ScaledSum([=](__m128i sums) { return ShiftWordsLeft(sums, -scale); }));
  } else {
    // With so large a factor any sum but 0 saturates, and x | c is 0 exactly when x + c is.
    apply([](__m128i x, __m128i c) { return SaturateNonZeroBytes(x | c); });
  }
  return SimdStatus::kOk;
}

}  // namespace

SimdStatus AddImageConstant_8u_C1(int32_t value, uint8_t* image, int32_t step, ImageSize size, int32_t scale) {
  // The conversion is modulo 256: 261 counts as 5, and -1 as 255.
  const auto lowByte = static_cast<uint8_t>(value);
  const auto addRow = [=](size_t bytes, uint8_t* row) { AddConstantRow_8u(lowByte, row, bytes, scale); };
  return ProcessRows(size, addRow, PixelRows{image, step, 1});
}

SimdStatus AddImageConstant_8u_C3(const uint8_t* values, uint8_t* image, int32_t step, ImageSize size, int32_t scale) {
  return AddImageConstant(values, {image, step, 3}, size, scale);
}

SimdStatus AddImageConstant_8u_C4(const uint8_t* values, uint8_t* image, int32_t step, ImageSize size, int32_t scale) {
  return AddImageConstant(values, {image, step, 4}, size, scale);
}

SimdStatus MultiplyImageByConstant_8u_C1(uint8_t value, uint8_t* image, int32_t step, ImageSize size, int32_t scale) {
  // The row is both source and destination.
  const auto multiplyRow = [=](size_t bytes, uint8_t* row) { MultiplyConstantRow_8u(row, value, row, bytes, scale); };
  return ProcessRows(size, multiplyRow, PixelRows{image, step, 1});
}

}  // namespace drevo
