#include "primitives/vector/byte_arithmetic.h"

#include "primitives/vector/block_loop.h"
#include "primitives/vector/memory.h"

namespace drevo {
namespace {

// Beyond these scale factors every result is 0, or is 255 unless the sum or product is 0.
constexpr int kMaxSumShift = 9;
constexpr int kMaxProductShift = 16;
constexpr int kMaxLeftShift = 7;

__m128i Words(int value) { return _mm_set1_epi16(static_cast<int16_t>(value)); }
__m128i Bytes(uint8_t value) { return _mm_set1_epi8(static_cast<char>(value)); }

/// Widens the bytes to 16 bits for `operation`, whose results must stay below 32768 and are saturated to 255.
template <typename Operation>
void MapAsWords(const uint8_t* src, uint8_t* dst, size_t count, Operation operation) {
  MapVectors(src, dst, count, [=](__m128i bytes) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(operation(_mm_unpacklo_epi8(bytes, zero)), operation(_mm_unpackhi_epi8(bytes, zero)));
  });
}

/// min(words, 255) << shift, for unsigned words and a shift of 0 to 7. What the minimum changes saturates anyway.
__m128i ShiftWordsLeft(__m128i words, int shift) {
  const __m128i limited = _mm_sub_epi16(words, _mm_subs_epu16(words, Words(UINT8_MAX)));
  return _mm_slli_epi16(limited, shift);
}

/// RoundShift for unsigned words. The average instruction carries the 17th bit of the sum and adds 1 of its own.
__m128i RoundShiftWords(__m128i words, int shift) {
  const __m128i odd = _mm_and_si128(_mm_srli_epi16(words, shift), Words(1));
  if (shift == 1) return _mm_srli_epi16(_mm_add_epi16(words, odd), 1);
  const __m128i bias = _mm_add_epi16(odd, Words((1 << (shift - 1)) - 2));
  return _mm_srli_epi16(_mm_avg_epu16(words, bias), shift - 1);
}

/// dst = operation(src) * 2^-scale, for a scale factor within the limits above.
template <typename Operation>
void MapScaled(const uint8_t* src, uint8_t* dst, size_t count, int scale, Operation operation) {
  if (scale <= 0) {
    MapAsWords(src, dst, count, [=](__m128i x) { return ShiftWordsLeft(operation(x), -scale); });
  } else if (scale == 1) {
    MapAsWords(src, dst, count, [=](__m128i x) { return RoundShiftWords(operation(x), 1); });
  } else {
    MapAsWords(src, dst, count, [=](__m128i x) { return RoundShiftWords(operation(x), scale); });
  }
}

void SaturateNonZero_8u(const uint8_t* src, uint8_t* dst, size_t count) {
  MapVectors(src, dst, count, [](__m128i x) { return ~_mm_cmpeq_epi8(x, _mm_setzero_si128()); });
}

}  // namespace

void AddConstantRow_8u(uint8_t value, uint8_t* row, size_t count, int32_t scale) {
  if (scale == 0) {
    if (value != 0) MapVectors(row, row, count, [=](__m128i x) { return _mm_adds_epu8(x, Bytes(value)); });
  } else if (scale > kMaxSumShift) {
    ZeroBlock_8u(row, count);
  } else if (scale >= -kMaxLeftShift) {
    MapScaled(row, row, count, scale, [=](__m128i x) { return _mm_add_epi16(x, Words(value)); });
  } else if (value != 0) {
    FillBlock_8u(UINT8_MAX, row, count);
  } else {
    SaturateNonZero_8u(row, row, count);
  }
}

void MultiplyConstantRow_8u(const uint8_t* src, uint8_t value, uint8_t* dst, size_t count, int32_t scale) {
  if (value == 0 || scale > kMaxProductShift) {
    ZeroBlock_8u(dst, count);
  } else if (value == 1 && scale == 0) {
    CopyBlock_8u(src, dst, count);
  } else if (scale >= -kMaxLeftShift) {
    MapScaled(src, dst, count, scale, [=](__m128i x) { return _mm_mullo_epi16(x, Words(value)); });
  } else {
    SaturateNonZero_8u(src, dst, count);
  }
}

SimdStatus AddVectorConstant_8u(uint8_t value, uint8_t* srcDst, int32_t count, int32_t scale) {
  const SimdStatus status = CheckVectors(count, srcDst);
  if (status == SimdStatus::kOk) AddConstantRow_8u(value, srcDst, count, scale);
  return status;
}

SimdStatus MultiplyVectorByConstant_8u(const uint8_t* src, uint8_t value, uint8_t* dst, int32_t count, int32_t scale) {
  const SimdStatus status = CheckVectors(count, src, dst);
  if (status == SimdStatus::kOk) MultiplyConstantRow_8u(src, value, dst, count, scale);
  return status;
}

}  // namespace drevo
