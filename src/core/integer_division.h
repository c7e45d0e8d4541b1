// Integer quotients rounded the other ways than C++'s towards zero.
#pragma once

#include <cstdint>

namespace drevo {

/// Rounds towards minus infinity; `divisor` is positive.
constexpr int64_t FloorDivide(int64_t value, int64_t divisor) {
  return value / divisor - (value % divisor != 0 && value < 0);
}

/// Rounds towards plus infinity; `divisor` is positive.
constexpr int64_t CeilDivide(int64_t value, int64_t divisor) { return value / divisor + (value % divisor > 0); }

}  // namespace drevo
