/*
 * Checks the dot products both for their values and for the order of their additions. Small
 * integers show that each product is taken once, huge cancelling values show how each SIMD level
 * groups its additions, and extreme or complex inputs test width, signs and rounding. The two
 * Expect helpers deduce sample and sum types from the function they receive.
 */
#include "primitives/resample/dot_product.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <array>
#include <cfenv>
#include <cmath>
#include <numeric>

#include "primitives/resample/general_dot_product.h"
#include "support/guarded_buffer.h"
#include "support/simd_levels.h"

namespace drevo::test {
namespace {

// Values lie in -128 to 127, so 50 products of at most 16384 reach at most 819200. That is below
// 2^24, so even a float sum stays exact.
template <typename T>
std::vector<T> SmallIntegers(size_t count, uint32_t seed) {
  std::vector<T> values;
  for (const uint8_t byte : RandomBytes(count, seed)) values.push_back(static_cast<T>(byte - 128));
  return values;
}

/// Small integers add up exactly in any order.
template <typename T, typename Sum>
void ExpectEveryProductOnce(SimdStatus (*dotProduct)(const T*, const T*, int32_t, Sum*)) {
  for (int count = 1; count <= 50; ++count) {
    const std::vector<T> a = SmallIntegers<T>(count, 1);
    const std::vector<T> b = SmallIntegers<T>(count, 2);
    for (const auto& [aAt, bAt] : {std::pair{0, 0}, {4, 0}, {0, 8}, {12, 12}, {8, 4}, {4, 1}, {3, 12}, {1, 2}}) {
      Sum sum = 0;
      dotProduct(GuardedVector<T>(a, aAt).Data(), GuardedVector<T>(b, bAt).Data(), count, &sum);
      ASSERT_EQ(sum, std::inner_product(a.begin(), a.end(), b.begin(), Sum{})) << count << " at " << aAt << ", " << bAt;
    }
  }
  const T element = 1;
  // A null sum is reported before the bad count, and a refused count leaves the sum alone.
  Sum untouched = 7;
  EXPECT_EQ(dotProduct(&element, &element, 0, nullptr), SimdStatus::kNullPointer);
  EXPECT_EQ(dotProduct(&element, &element, 0, &untouched), SimdStatus::kBadSize);
  EXPECT_EQ(untouched, 7);
}

TEST(DotProduct, TakesEveryProductOnceAtAnyAlignment) {
  ForEachSimdLevel([] {
    ExpectEveryProductOnce(DotProduct_16s64s);
    ExpectEveryProductOnce(DotProduct_32f64f);
    ExpectEveryProductOnce(DotProduct_32f);
  });
}

TEST(DotProduct, SixteenBitSumsAreExactAtTheExtreme) {
  // Each product is 2^30, so two already make 2^31, one more than int32_t holds. The second
  // result, 2^34, also shows that the kernel overwrites the old sum.
  const std::vector<int16_t> lowest(65536, INT16_MIN);
  int64_t sum = 0;
  DotProduct_16s64s(lowest.data(), lowest.data(), 65536, &sum);
  EXPECT_EQ(sum, int64_t{1} << 46);
  DotProductKernel(lowest.data(), lowest.data(), 16, &sum);
  EXPECT_EQ(sum, int64_t{1} << 34);
}

/// Ones, with a huge value and its negative among them. What is left of the sum counts the ones that were added neither
/// to the one nor to the other before the two met, which tells the orders of addition apart.
struct OrderCase {
  int count, plus, minus;
  size_t aOffset, bOffset;
  std::array<int, kSimdLevelCount> left;
};

template <typename Sum>
void ExpectOrder(SimdStatus (*dotProduct)(const float*, const float*, int32_t, Sum*), const OrderCase& c) {
  std::vector<float> a(c.count, 1);
  // Built while `a` is still all ones, so the second operand holds no huge value. In float and in
  // double alike, adding 1 to 2^60 gives 2^60 again, which is how ones get lost.
  const GuardedVector<float> ones(a, c.bOffset);
  a[c.plus] = 0x1p60f;
  a[c.minus] = -0x1p60f;
  ForEachSimdLevel([&] {
    Sum sum = 0;
    dotProduct(GuardedVector<float>(a, c.aOffset).Data(), ones.Data(), c.count, &sum);
    EXPECT_EQ(sum, c.left[static_cast<int>(SimdCpuLevel())]) << c.count << ": " << c.plus << ", " << c.minus;
  });
}

TEST(DotProduct, EachLevelKeepsItsOrderOfAdditions) {
  ExpectOrder(DotProduct_32f64f, {5, 0, 1, 0, 0, {3, 3, 3, 3, 2}});
  // The 13 fits four interleaved sums: elements 0, 4, 8 and 12 share one, where the 1 at element 4
  // is lost in 2^60 and the 1 at element 12 survives.
  ExpectOrder(DotProduct_32f64f, {16, 0, 8, 0, 0, {13, 6, 6, 6, 14}});
  ExpectOrder(DotProduct_32f, {3, 0, 1, 0, 0, {1, 0, 0, 0, 0}});
  ExpectOrder(DotProduct_32f, {10, 0, 2, 0, 4, {7, 8, 8, 8, 8}});
  ExpectOrder(DotProduct_32f, {32, 0, 8, 0, 0, {30, 24, 24, 24, 24}});
  ExpectOrder(DotProduct_32f, {32, 4, 16, 4, 0, {24, 28, 29, 29, 29}});
  ExpectOrder(DotProduct_32f, {32, 0, 2, 1, 1, {29, 29, 30, 30, 30}});
}

TEST(GeneralDotProduct, MultipliesComplexNumbersWithoutConjugating) {
  const Complex<float> a[] = {{0, 1}, {2, 3}, {1, 0}, {1, 0}, {-1, 2}};
  // The first pair is i * i and adds -1 to the real part; conjugating one factor would make it +1.
  const Complex<float> b[] = {{0, 1}, {4, -5}, {1, 1}, {2, 0}, {3, 1}};
  Complex<double> sum{};
  DotProductKernel(a, b, 5, &sum);
  EXPECT_EQ(sum, (Complex<double>{20, 8}));

  const int16_t real[] = {INT16_MIN, INT16_MIN};
  const Complex<int16_t> lowest[] = {{INT16_MIN, 1}, {INT16_MIN, 2}};
  Complex<int64_t> exact{};
  DotProductKernel(real, lowest, 2, &exact);
  EXPECT_EQ(exact, (Complex<int64_t>{int64_t{1} << 31, 3 * INT16_MIN}));
}

TEST(GeneralDotProduct, ScalesRoundsToEvenAndSaturatesInAnyRoundingMode) {
  const int32_t a[] = {1, 1};
  const Complex<int32_t> b[] = {{2, -3}, {3, -4}};
  // The unscaled sum is (5, -7). Halved it is (2.5, -3.5), and ties to even give (2, -4), where
  // truncation would give -3.
  const std::pair<double, Complex<int32_t>> kCases[] = {
      {0.5, {2, -4}}, {0x1p40, {INT32_MAX, INT32_MIN}}, {NAN, {INT32_MIN, INT32_MIN}}};
  std::fesetround(FE_TOWARDZERO);
  for (const auto& [factor, expected] : kCases) {
    Complex<int32_t> result{};
    DotProductKernelScaled(a, b, 2, &result, &factor);
    EXPECT_EQ(result, expected) << factor;
  }
  EXPECT_EQ(_MM_GET_ROUNDING_MODE(), unsigned{_MM_ROUND_TOWARD_ZERO});
  // The checks above do not end the test, so this line is reached and later tests round to
  // nearest.
  std::fesetround(FE_TONEAREST);
}

}  // namespace
}  // namespace drevo::test
