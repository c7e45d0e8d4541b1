// The divisor by which frame rates, aspect ratios and time bases are reduced.
#pragma once

#include <cstdint>

namespace drevo {

/// Unlike `std::gcd`, never 0 (it is 1 for two zeros), so always safe to divide by, and defined for INT64_MIN. It can
/// be negative when an argument is.
constexpr int64_t GreatestCommonDivisor(int64_t a, int64_t b) {
  const auto magnitude = [](int64_t x) { return x < 0 ? -static_cast<uint64_t>(x) : static_cast<uint64_t>(x); };
  // INT64_MIN % -1 traps.
  const auto remainder = [](int64_t x, int64_t divisor) { return divisor == -1 ? 0 : x % divisor; };
  while (a != 0 && b != 0) {
    if (magnitude(a) > magnitude(b)) {
      a = remainder(a, b);
    } else {
      b = remainder(b, a);
    }
  }
  return a != 0 ? a : b != 0 ? b : 1;
}

}  // namespace drevo
