// Scale factors (see primitives/arithmetic.h) applied to sums and products of bytes, a SIMD vector at a time.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace drevo {

// Beyond these scale factors every result is 0, or is 255 unless the sum or product is 0.
inline constexpr int kMaxSumShift = 9;
inline constexpr int kMaxProductShift = 16;
inline constexpr int kMaxLeftShift = 7;

inline __m128i Words(int value) { return _mm_set1_epi16(static_cast<int16_t>(value)); }

/// min(words, 255) << shift, for unsigned words and a shift of 0 to 7. What the minimum changes saturates anyway.
inline __m128i ShiftWordsLeft(__m128i words, int shift) {
  const __m128i limited = _mm_sub_epi16(words, _mm_subs_epu16(words, Words(UINT8_MAX)));
  return _mm_slli_epi16(limited, shift);
}

/// RoundShift for unsigned words. The average instruction carries the 17th bit of the sum and adds 1 of its own.
inline __m128i RoundShiftWords(__m128i words, int shift) {
  const __m128i odd = _mm_and_si128(_mm_srli_epi16(words, shift), Words(1));
  if (shift == 1) return _mm_srli_epi16(_mm_add_epi16(words, odd), 1);
  const __m128i bias = _mm_add_epi16(odd, Words((1 << (shift - 1)) - 2));
  return _mm_srli_epi16(_mm_avg_epu16(words, bias), shift - 1);
}

inline __m128i SaturateNonZeroBytes(__m128i bytes) { return ~_mm_cmpeq_epi8(bytes, _mm_setzero_si128()); }

}  // namespace drevo
