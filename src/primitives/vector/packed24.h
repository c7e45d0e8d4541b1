// Packed 24-bit samples: three bytes each, least significant first. No access touches a byte beyond its samples.
#pragma once

#include "primitives/vector/lanes.h"

namespace drevo {

inline constexpr size_t kPacked24Bytes = 3;
inline constexpr int32_t kMax24 = (1 << 23) - 1;
inline constexpr int32_t kMin24 = -(1 << 23);

inline int32_t LoadPacked24(const uint8_t* from) { return Load<uint16_t>(from) | Load<int8_t>(from + 2) << 16; }

inline void StorePacked24(uint8_t* to, int32_t sample) {
  Store(to, static_cast<uint16_t>(sample));
  to[2] = static_cast<uint8_t>(sample >> 16);
}

/// Four samples as signed lanes.
inline __m128i LoadPacked24Lanes(const uint8_t* from) {
  const __m128i twoPerHalf = _mm_unpacklo_epi64(LoadHalf(from), _mm_srli_epi64(LoadHalf(from + 4), 16));
  const __m128i evenLanes = _mm_set1_epi64x(0xFFFFFFFF);
  return _mm_srai_epi32(Select(evenLanes, _mm_slli_epi64(twoPerHalf, 8), _mm_slli_epi64(twoPerHalf, 16)), 8);
}

/// The low 24 bits of four lanes.
inline void StorePacked24Lanes(uint8_t* to, __m128i lanes) {
  const __m128i firstSample = _mm_set1_epi64x(0xFFFFFF);
  const __m128i twoPerHalf = Select(firstSample, lanes, _mm_srli_epi64(lanes, 8));
  const __m128i upper = _mm_srli_si128(twoPerHalf, 8);
  StoreHalf(to, Select(_mm_set1_epi64x(0xFFFFFFFFFFFF), twoPerHalf, _mm_slli_epi64(upper, 48)));
  Store(to + 8, _mm_cvtsi128_si32(_mm_srli_epi64(upper, 16)));
}

}  // namespace drevo
