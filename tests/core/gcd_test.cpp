/*
 * Pins the edge cases of the divisor: it is 1 for two zeros, never 0, and may be negative for
 * negative input.
 */
#include "core/gcd.h"

#include <gtest/gtest.h>

namespace drevo {
namespace {

TEST(GreatestCommonDivisor, IsAlwaysSafeToDivideBy) {
  const int64_t cases[][3] = {{30000, 1001, 1}, {1080, 1920, 120},   {50, 0, 50},       {0, 0, 1},
                              {-6, 4, -2},      {INT64_MIN, -1, -1}, {6, INT64_MIN, -2}};
  for (const auto& [a, b, divisor] : cases) EXPECT_EQ(GreatestCommonDivisor(a, b), divisor) << a << ", " << b;
}

}  // namespace
}  // namespace drevo
