// SSE2 building blocks of the vector kernels. A "word" is a 16-bit lane and a "lane" a 32-bit one.
#pragma once

#include <cstdint>

#include "primitives/unaligned.h"

namespace drevo {

/// `ifSet` where `mask` is all ones, `ifClear` where it is zero.
inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
  return (mask & ifSet) | _mm_andnot_si128(mask, ifClear);
}

inline __m128i SwapBytesOfWords(__m128i words) { return _mm_slli_epi16(words, 8) | _mm_srli_epi16(words, 8); }

/// The lower four words as signed lanes.
inline __m128i SignExtendWords(__m128i words) { return _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16); }

/// Signed words times 2^shift, saturated, for a shift of 0 to 16.
inline __m128i ShiftLeftSaturated(__m128i words, int shift) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(zero, words), 16 - shift),
                         _mm_srai_epi32(_mm_unpackhi_epi16(zero, words), 16 - shift));
}

/// RoundShift of signed lanes, for a shift of 1 to 31. Only the remainder is rounded, so no lane can overflow.
inline __m128i RoundShiftLanes(__m128i lanes, int shift) {
  const int32_t belowHalf = (1 << (shift - 1)) - 1;
  const __m128i quotient = _mm_srai_epi32(lanes, shift);
  const __m128i remainder = lanes & _mm_set1_epi32(2 * belowHalf + 1);
  const __m128i bias = _mm_add_epi32(quotient & _mm_set1_epi32(1), _mm_set1_epi32(belowHalf));
  return _mm_add_epi32(quotient, _mm_srli_epi32(_mm_add_epi32(remainder, bias), shift));
}

}  // namespace drevo
