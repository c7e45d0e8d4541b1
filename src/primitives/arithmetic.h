// The integer arithmetic behind a "scale factor" s: the exact result times 2^-s, rounded to nearest with ties to even,
// then saturated to the destination type.
#pragma once

#include <concepts>
#include <limits>
#include <utility>

namespace drevo {

/// `value` clamped to the range of `T`.
template <std::integral T, std::integral Wide>
[[gnu::always_inline]] constexpr T Saturate(Wide value) {
  constexpr T kMin = std::numeric_limits<T>::min();
  constexpr T kMax = std::numeric_limits<T>::max();
  if (std::cmp_less(value, kMin)) return kMin;
  return std::cmp_greater(value, kMax) ? kMax : static_cast<T>(value);
}

/// value / 2^shift, rounded to nearest with ties to even. `shift` is at least 1, and `T` must hold value + 2^(shift-1).
template <std::integral T>
[[gnu::always_inline]] constexpr T RoundShift(T value, int shift) {
  return (value + ((T{1} << (shift - 1)) - 1) + ((value >> shift) & 1)) >> shift;
}

}  // namespace drevo
