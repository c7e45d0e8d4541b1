/*
 * Fixes the rounding, saturation and NaN results of the scalar conversion kernels with small
 * tables, and compares the half-float kernels with the compiler's _Float16 over all 65536 bit
 * patterns. Convert gives the kernels a common shape: it supplies a destination as long as the
 * source and returns it for comparison.
 */
#include "primitives/vector/scalar_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace drevo::test {
namespace {

using enum RoundMode;
using std::vector;

// The type_identity_t keeps the trailing arguments out of deduction, so Args comes from the
// kernel's signature alone and a literal such as 1 converts to whatever type the kernel takes.
template <typename Src, typename Dst, typename... Args>
vector<Dst> Convert(void (*kernel)(const Src*, Dst*, int32_t, Args...), const vector<Src>& src,
                    std::type_identity_t<Args>... args) {
  vector<Dst> dst(src.size());
  kernel(src.data(), dst.data(), src.size(), args...);
  return dst;
}

TEST(ScalarKernels, RoundAndSaturate) {
  // The final argument 1 halves the inputs before rounding, so 5, 7 and -5 become the ties 2.5,
  // 3.5 and -2.5. Nearest even gives 2, 4 and -2, truncation gives 2 and 3, and rounding away from
  // zero gives 3 and 4.
  const vector<float> x = {5, 7, -5, 1e30f, -INFINITY, NAN};
  EXPECT_EQ(Convert(ConvertSamplesTruncOrEven<float, int8_t>, x, kNearestEven, 1),
            (vector<int8_t>{2, 4, -2, 127, -128, 0}));
  EXPECT_EQ(Convert(ConvertSamplesTruncOrEven<float, uint16_t>, x, kTowardZero, 1),
            (vector<uint16_t>{2, 3, 0, 65535, 0, 0}));
  // NaN has no common answer among these kernels: rounding away gives 255 for uint8_t, 0 for
  // uint16_t and, further down, INT32_MAX for int32_t.
  EXPECT_EQ(Convert(ConvertSamplesNearestAway<float, uint8_t>, x, 1), (vector<uint8_t>{3, 4, 0, 255, 0, 255}));
  EXPECT_EQ(Convert(ConvertSamplesNearestAway<float, uint16_t>, x, 1), (vector<uint16_t>{3, 4, 0, 65535, 0, 0}));

  // The third value is the double just above 0.5. It is not a tie, so both ways of rounding must
  // give 1.
  const vector<double> wide = {2.5, -2.5, std::nextafter(0.5, 1), 3e9, -3e9, NAN};
  EXPECT_EQ(Convert(ConvertSamplesTruncOrEven<double, int32_t>, wide, kNearestEven, 0),
            (vector<int32_t>{2, -2, 1, INT32_MAX, INT32_MIN, 0}));
  EXPECT_EQ(Convert(ConvertSamplesNearestAway<double, int32_t>, wide, 0),
            (vector<int32_t>{3, -3, 1, INT32_MAX, INT32_MIN, INT32_MAX}));
  EXPECT_EQ(Convert(ConvertSamplesNearestAway_64s32s, {5, -5, 4, INT64_MAX, INT64_MIN}, 1),
            (vector<int32_t>{3, -3, 2, INT32_MAX, INT32_MIN}));
  // Dividing by 2^64 leaves INT64_MAX just under a half, which rounds to 0, and INT64_MIN at
  // exactly minus a half, which rounds away to -1. A plain C++ shift of a 64-bit value by 64 is
  // undefined, so this count needs its own handling.
  EXPECT_EQ(Convert(ConvertSamplesNearestAway_64s32s, {INT64_MAX, INT64_MIN}, 64), (vector<int32_t>{0, -1}));

  // No integer type has three bytes, so the packed result is unpacked to floats to be compared.
  // NaN ends up at the minimum here.
  uint8_t packed[6 * 3];
  vector<float> unpacked(6);
  ConvertSamplesScaledNearest_32f24s(x.data(), packed, 6, 1);
  ConvertSamplesUnpack_24s32f(packed, unpacked.data(), 6);
  EXPECT_EQ(unpacked, (vector<float>{2, 4, -2, 8388607, -8388608, -8388608}));
}

TEST(ScalarKernels, WidenNarrowAndReverse) {
  EXPECT_EQ(Convert(ConvertSamplesToFloat<uint16_t, float>, {65535, 1}), (vector<float>{65535, 1}));
  EXPECT_EQ(Convert(SaturateNarrow_32s16s, {40000, -40000, -2}), (vector<int16_t>{32767, -32768, -2}));
  // The copy gives 3, 2, 1, and reversing its first two elements in place leaves 2, 3, 1.
  vector<uint32_t> values = Convert(ReverseCopy<uint32_t>, {1, 2, 3});
  ReverseInPlace(values.data(), 2);
  EXPECT_EQ(values, (vector<uint32_t>{2, 3, 1}));
}

TEST(ScalarKernels, HalvesAgreeWithTheCompilersType) {
  for (uint32_t bits = 0; bits <= UINT16_MAX; ++bits) {
    const auto half = static_cast<uint16_t>(bits);
    const float value = Convert(ConvertHalfFloat_16f32f, {half})[0];
    const float expected = std::bit_cast<_Float16>(half);
    ASSERT_EQ(std::isnan(value), std::isnan(expected)) << bits;
    // For NaN it is enough that both sides are NaN; the payload bits are not compared.
    if (std::isnan(value)) continue;
    // Comparing bits instead of values tells -0 from 0.
    ASSERT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(expected)) << bits;
    if (std::isinf(value)) continue;

    // The tie between this half and the next, and the floats on either side of it.
    const float next = std::isinf(static_cast<float>(std::bit_cast<_Float16, uint16_t>(half + 1)))
                           ? std::copysign(65536.0f, value)
                           : static_cast<float>(std::bit_cast<_Float16, uint16_t>(half + 1));
    // Adding 1 to the bits of a half moves away from zero for both signs. After the largest half,
    // 65504, the next step is taken as 65536, so the tie is 65520.
    const float tie = (value + next) / 2;
    for (const float x : {value, std::nextafter(tie, value), tie, std::nextafter(tie, next)}) {
      ASSERT_EQ(Convert(ConvertHalfFloat_32f16f, {x}, kNearestEven)[0],
                std::bit_cast<uint16_t>(static_cast<_Float16>(x)));
      // All four inputs lie between this half and the next without reaching the next, so
      // truncation must return this half.
      ASSERT_EQ(Convert(ConvertHalfFloat_32f16f, {x}, kTowardZero)[0], half);
    }
  }
  // Truncation still turns a finite value beyond the range into infinity, not into the largest
  // half.
  EXPECT_EQ(Convert(ConvertHalfFloat_32f16f, {-1e9f, NAN}, kTowardZero), (vector<uint16_t>{0xFC00, 0x7E00}));
  // A half has 11 significant bits, so 32767 rounds up to 32768, which is 0x7800.
  EXPECT_EQ(Convert(ConvertHalfFloat_16s16f, {32767, -1}, kNearestEven), (vector<uint16_t>{0x7800, 0xBC00}));
  // 7, 5, minus infinity and a NaN.
  EXPECT_EQ(Convert(ConvertHalfFloat_16f16s, {0x4700, 0x4500, 0xFC00, 0x7E00}, kNearestEven, 1),
            (vector<int16_t>{4, 2, -32768, 0}));
}

}  // namespace
}  // namespace drevo::test
