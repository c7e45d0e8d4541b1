/*
 * Adds a constant to bytes or multiplies bytes by one, then scales by a power of two and
 * saturates. The checked entry points pass valid arguments to the row functions, which choose one
 * kernel for the whole row from the value and the scale factor. Extreme factors have results known
 * beforehand and skip the arithmetic; the others mostly widen to 16 bits through MapScaled and
 * MapAsWords.
 */
#include "primitives/vector/byte_arithmetic.h"

#include "primitives/vector/block_loop.h"
#include "primitives/vector/byte_scaling.h"
#include "primitives/vector/memory.h"

namespace drevo {
namespace {

__m128i Bytes(uint8_t value) { return _mm_set1_epi8(static_cast<char>(value)); }

/// Widens the bytes to 16 bits for `operation`, whose results must stay below 32768 and are saturated to 255.
template <typename Operation>
void MapAsWords(const uint8_t* src, uint8_t* dst, size_t count, Operation operation) {
  MapVectors(src, dst, count, [=](__m128i bytes) {
    const __m128i zero = _mm_setzero_si128();
    // The pack reads its input as signed, so a word of 32768 or more would become 0 instead of
    // 255.
    return _mm_packus_epi16(operation(_mm_unpacklo_epi8(bytes, zero)), operation(_mm_unpackhi_epi8(bytes, zero)));
  });
}

/// dst = operation(src) * 2^-scale, for a scale factor within the limits above.
template <typename Operation>
void MapScaled(const uint8_t* src, uint8_t* dst, size_t count, int scale, Operation operation) {
  if (scale <= 0) {
    // The largest result is 255 << 7 = 32640, which still fits the signed pack.
    MapAsWords(src, dst, count, [=](__m128i x) { return ShiftWordsLeft(operation(x), -scale); });
  } else if (scale == 1) {
    // Ties go to even: 5 * 3 = 15 gives 8, while 13 * 1 gives 6.
    MapAsWords(src, dst, count, [=](__m128i x) { return RoundShiftWords(operation(x), 1); });
  } else {
    MapAsWords(src, dst, count, [=](__m128i x) { return RoundShiftWords(operation(x), scale); });
  }
}

void SaturateNonZero_8u(const uint8_t* src, uint8_t* dst, size_t count) {
  MapVectors(src, dst, count, [](__m128i x) { return SaturateNonZeroBytes(x); });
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
  // Later branches rely on a non-zero value here: the last one then needs to test only the source
  // byte.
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
