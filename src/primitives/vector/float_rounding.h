// Scaling and rounding of one floating-point sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace drevo {

/// 2^-scale: exact while `Float` can hold it, and 0 or infinity beyond.
template <typename Float>
Float ScaleFactor(int32_t scale) {
  return std::ldexp(Float{1}, -std::max(scale, -INT32_MAX));
}

/// `value`, which is no NaN, limited to the range of `T`. `Float` must hold that range exactly.
template <typename T, typename Float>
Float ClampTo(Float value) {
  return std::clamp<Float>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

// These take a value within the range of int32_t.

/// Exact, whatever the thread's rounding mode.
inline int32_t RoundTiesToEven(double value) {
  const auto whole = static_cast<int32_t>(value);
  const double fraction = std::abs(value - whole);
  const bool away = fraction > 0.5 || (fraction == 0.5 && whole % 2 != 0);
  return away ? whole + (value < 0 ? -1 : 1) : whole;
}

/// The sum is rounded to `Float`, which takes the last value below one half to 1.
template <typename Float>
int32_t RoundTiesAway(Float value) {
  return static_cast<int32_t>(value + std::copysign(Float{0.5}, value));
}

}  // namespace drevo
