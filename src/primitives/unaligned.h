// Loads and stores that need no alignment. They are always inlined, so the sources of any CPU level may use them.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace drevo {

inline constexpr size_t kVectorBytes = sizeof(__m128i);

/// Reads a scalar or a SIMD vector.
template <typename T = __m128i>
[[gnu::always_inline]] inline T Load(const void* from) {
  T value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

/// Writes a scalar or a SIMD vector.
template <typename T>
[[gnu::always_inline]] inline void Store(void* to, T value) {
  std::memcpy(to, &value, sizeof value);
}

/// Reads 8 bytes into the lower half of a vector and clears the upper half.
[[gnu::always_inline]] inline __m128i LoadHalf(const void* from) { return _mm_cvtsi64_si128(Load<long long>(from)); }

/// Writes the lower 8 bytes of a vector.
[[gnu::always_inline]] inline void StoreHalf(void* to, __m128i value) { Store(to, _mm_cvtsi128_si64(value)); }

}  // namespace drevo
