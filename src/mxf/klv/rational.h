// Rates and ratios as MXF stores them, and times at an edit rate.
#pragma once

#include <algorithm>
#include <cstdint>

#include "drevo/records.h"

namespace drevo::mxf {

struct Rational {
  uint32_t numerator = 0;
  uint32_t denominator = 0;

  /// Whether it can be divided by, either way up, and fits FFmpeg's rationals.
  constexpr bool IsRate() const {
    return std::min(numerator, denominator) > 0 && std::max(numerator, denominator) <= INT32_MAX;
  }
  friend bool operator==(const Rational&, const Rational&) = default;
};

/// (`value` x `multiplier` + `bias`) / `divisor`, truncated. Whatever a file claims, the result leaves room for sums.
constexpr int64_t Scale(int64_t value, int64_t multiplier, int64_t divisor, int64_t bias = 0) {
  constexpr int64_t kLimit = int64_t{1} << 60;
  // Nearly always the sum fits in 64 bits, and then it divides in a fraction of the time. Readers ask for the times of
  // all their tracks before each packet.
  if (int64_t product = 0, sum = 0;
      !__builtin_mul_overflow(value, multiplier, &product) && !__builtin_add_overflow(product, bias, &sum)) {
    return std::clamp(sum / divisor, -kLimit, kLimit);
  }
  return static_cast<int64_t>(
      std::clamp((__int128{value} * multiplier + bias) / divisor, __int128{-kLimit}, __int128{kLimit}));
}

// These want a `rate` that `IsRate`.

constexpr Time EditUnitsToTime(int64_t units, Rational rate) {
  return Scale(units, rate.denominator * kSecond, rate.numerator);
}

/// The edit unit whose start is nearest.
constexpr int64_t TimeToEditUnits(Time time, Rational rate) {
  return Scale(time, rate.numerator, rate.denominator * kSecond, rate.denominator * kSecond / 2);
}

/// The nearest count of something that happens `perSecond` times a second.
constexpr int64_t HundredNsToUnits(Time time, uint32_t perSecond) {
  return Scale(time, perSecond, kSecond, kSecond / 2);
}

}  // namespace drevo::mxf
