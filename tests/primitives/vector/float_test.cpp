// The primitives that read or write floating-point samples.

#include <xmmintrin.h>

#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <random>

#include "primitives/vector/convert_samples.h"
#include "primitives/vector/interleave.h"
#include "primitives/vector/sample_arithmetic.h"
#include "support/command.h"
#include "support/guarded_buffer.h"
#include "support/simd_levels.h"

namespace drevo::test {
namespace {

using enum RoundMode;
using std::vector;

// The largest float below one half. Adding 0.5 to it in float arithmetic rounds up to 1, so
// rounding by adding a half and truncating gives 1 where the nearest integer is 0.
constexpr float kBelowHalf = 0.49999997f;

bool AtLevel0() { return SimdCpuLevel() == SimdLevel::kGeneric; }

/// Runs a conversion between guarded, misaligned vectors.
template <typename Src, typename Dst, typename... Args>
vector<Dst> Convert(SimdStatus (*convert)(const Src*, Dst*, int32_t, Args...), const vector<Src>& values,
                    std::type_identity_t<Args>... args) {
  // The offsets follow from the length, so a caller that varies its count varies both alignments
  // too.
  const GuardedVector<Src> src(values, values.size() % 7);
  const GuardedVector<Dst> dst(values.size(), values.size() % 16);
  EXPECT_EQ(convert(src.Data(), dst.Data(), values.size(), args...), SimdStatus::kOk);
  EXPECT_EQ(convert(src.Data(), nullptr, 0, args...), SimdStatus::kNullPointer);
  // The values are read only after this refused call, so anything it wrote would show up in the
  // caller's comparison.
  EXPECT_EQ(convert(src.Data(), dst.Data(), 0, args...), SimdStatus::kBadSize);
  return dst.Values();
}

/// Of both signs and below 2^maxExponent, with mantissas of any length, so that many are ties.
vector<float> RandomFloats(size_t count, int minExponent, int maxExponent) {
  std::mt19937 random(count);
  vector<float> values(count);
  for (float& value : values) {
    // At most 24 random bits fit a float mantissa exactly, and the shift by exponent - bits keeps
    // the result below 2^exponent. Three in two bits with exponent 1 gives 1.5, a tie.
    const int bits = 1 + random() % 24;
    const int exponent = minExponent + random() % (maxExponent - minExponent + 1);
    value = std::ldexp(static_cast<float>(random() >> (32 - bits)), exponent - bits);
    if (random() % 2) value = -value;
  }
  return values;
}

// Works in double, where scaling a float by these powers of two is exact. Any mode but the first
// two rounds ties away from zero. The values must not hold NAN, which the clamp would let through
// to the integer cast, and std::rint needs the thread to be in round-to-nearest mode.
template <typename T>
vector<T> RoundedModel(const vector<float>& values, RoundMode mode, int32_t scale) {
  vector<T> results;
  for (const double value : values) {
    const double scaled = std::ldexp(value, -scale);
    const double rounded = mode == kTowardZero    ? std::trunc(scaled)
                           : mode == kNearestEven ? std::rint(scaled)
                                                  : std::round(scaled);
    results.push_back(std::clamp<double>(rounded, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  }
  return results;
}

TEST(FloatToInteger, MatchesFfmpegAlsoInPlace) {
  vector<float> samples = RandomFloats(5003, -32, 2);
  // At scale -15, 1 becomes 32768 and saturates to 32767, and 0.99999994 rounds up to the same
  // limit.
  samples.insert(samples.end(), {1, -1, 0.99999994f, 0});
  const ScratchDir dir;
  const std::string input =
      "-f f32le -i " + Quote(dir.Write("in.raw", {reinterpret_cast<uint8_t*>(samples.data()), 4 * samples.size()}));
  const Bytes expected16 = Ffmpeg(input + " -f s16le -");
  const Bytes expected32 = Ffmpeg(input + " -f s32le -");
  const auto sameBytes = [](const auto& values, const Bytes& bytes) {
    return std::ranges::equal(std::as_bytes(std::span(values)), std::as_bytes(std::span(bytes)));
  };

  ForEachSimdLevel([&] {
    EXPECT_TRUE(sameBytes(Convert(ConvertSamples_32f16s, samples, kNearestEven, -15), expected16));
    EXPECT_TRUE(sameBytes(Convert(ConvertSamples_32f32s, samples, kNearestEven, -31), expected32));
    // Made anew at each level because the conversion overwrites it. The floats that come back hold
    // integer bits, which can form a NAN, so bytes are compared rather than values.
    const GuardedVector<float> shared(samples);
    ConvertSamples_32f32s(shared.Data(), reinterpret_cast<int32_t*>(shared.Data()), samples.size(), kNearestEven, -31);
    EXPECT_TRUE(sameBytes(shared.Values(), expected32));
  });
}

TEST(FloatToInteger, RoundsAndSaturatesInEveryMode) {
  ForEachSimdLevel([] {
    for (const RoundMode mode : {kTowardZero, kNearestEven, kNearestAway, RoundMode{-7}}) {
      for (int32_t scale = -31; scale <= 9; ++scale) {
        vector<float> values = RandomFloats(100 + scale, scale - 2, scale + 33);
        // Scaling by 2^scale here makes the conversion see the edge itself. 32767.5 may round past
        // the 16-bit maximum, 8388609 is odd and just past 2^23, where adding 0.5 in float would
        // move it, and 2147483520 is the last float below 2^31.
        for (const float edge : {32766.5f, 32767.5f, 32768.5f, 8388609.0f, 2147483520.0f, 2147483648.0f, INFINITY}) {
          values.insert(values.end(), {std::ldexp(edge, scale), std::ldexp(-edge, scale)});
        }
        ASSERT_EQ(Convert(ConvertSamples_32f16s, values, mode, scale), RoundedModel<int16_t>(values, mode, scale));
        ASSERT_EQ(Convert(ConvertSamples_32f32s, values, mode, scale), RoundedModel<int32_t>(values, mode, scale));
      }
    }
    // Extreme scales must not wrap around: nonzero values saturate or vanish, and zero stays zero.
    EXPECT_EQ(Convert(ConvertSamples_32f16s, {1, -1, 0}, kNearestEven, INT32_MIN), (vector<int16_t>{32767, -32768, 0}));
    EXPECT_EQ(Convert(ConvertSamples_32f32s, {FLT_MAX}, kNearestEven, INT32_MAX), vector<int32_t>{0});
  });
}

TEST(FloatToInteger, LevelsDifferOnlyWhenTiesGoAway) {
  ForEachSimdLevel([] {
    for (const RoundMode mode : {kTowardZero, kNearestEven}) {
      EXPECT_EQ(Convert(ConvertSamples_32f16s, {NAN, -NAN, kBelowHalf}, mode, 0), vector<int16_t>(3));
      EXPECT_EQ(Convert(ConvertSamples_32f32s, {NAN, -NAN, kBelowHalf}, mode, 0), vector<int32_t>(3));
    }
    // RoundedModel does not cover these inputs. NAN of either sign becomes 0 at the generic level
    // and 32767 at the others, and -0.49999997 becomes -1 at all of them.
    const int16_t nan16 = AtLevel0() ? 0 : 32767;
    EXPECT_EQ(Convert(ConvertSamples_32f16s, {NAN, -NAN, -kBelowHalf}, kNearestAway, 0),
              (vector<int16_t>{nan16, nan16, -1}));
    EXPECT_EQ(Convert(ConvertSamples_32f16s, {2 * kBelowHalf}, kNearestAway, 1)[0], AtLevel0() ? 0 : 1);
    // Here the sign of a NAN matters above the generic level: the positive one gives the maximum,
    // the negative one the minimum.
    EXPECT_EQ(Convert(ConvertSamples_32f32s, {NAN, -NAN, kBelowHalf}, kNearestAway, 0),
              (vector<int32_t>{AtLevel0() ? INT32_MIN : INT32_MAX, INT32_MIN, 0}));
  });
}

TEST(FloatToInteger, IgnoresAndKeepsTheCallersRoundingMode) {
  const vector<float> values = {2.5f, -2.5f, 3.5f, 0.75f, -0.25f, 8388609.0f, 3e9f};
  const float quarter = 0.25f;
  const float* plane = &quarter;
  ForEachSimdLevel([&] {
    for (const RoundMode mode : {kTowardZero, kNearestEven, kNearestAway}) {
      // Computed before the rounding mode changes, because std::rint obeys it. The inner loop ends
      // with FE_TONEAREST, so the next pass, and later tests, find the default again.
      const vector<int16_t> expected16 = RoundedModel<int16_t>(values, mode, 0);
      const vector<int32_t> expected32 = RoundedModel<int32_t>(values, mode, 0);
      for (const int rounding : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST}) {
        std::fesetround(rounding);
        std::feclearexcept(FE_ALL_EXCEPT);
        const unsigned before = _mm_getcsr();
        EXPECT_EQ(Convert(ConvertSamples_32f16s, values, mode, 0), expected16);
        EXPECT_EQ(Convert(ConvertSamples_32f32s, values, mode, 0), expected32);
        int16_t sample = 0;
        InterleaveSamples_32f16s(&plane, 1, 1, &sample);
        // 0.25 * 32767 is 8191.75, which gives 8191 when truncated; rounding upward or to nearest
        // would give 8192.
        EXPECT_EQ(sample, 8191);
        // Only the inexact flag may be new. 3e9 overflows both integer types, yet the conversions
        // must not raise the invalid flag, nor leave another rounding mode behind.
        EXPECT_EQ(_mm_getcsr() & ~_MM_EXCEPT_INEXACT, before);
      }
    }
  });
}

TEST(ToFloat, ScalesIntegersExactlyWithinTheClampedRange) {
  const vector<int16_t> shorts = {-32768, 32767, 0, 1, -1, 12345, -3};
  const vector<int32_t> ints = {INT32_MIN, INT32_MAX, 0, 1, -1, 16777217, 16777219};
  for (const int32_t scale : {INT32_MIN, -112, -96, -1, 0, 15, 31, 126, INT32_MAX}) {
    vector<float> fromShorts, fromInts;
    // The clamp keeps results finite and normal: -32768 * 2^112 is -2^127, and one more doubling
    // would overflow. At the other end 1 * 2^-126 is the smallest normal float. Integers reach
    // 2^31, so their lower limit is -96.
    for (const float x : shorts) fromShorts.push_back(std::ldexp(x, -std::clamp(scale, -112, 126)));
    // The loop variable rounds each integer to float before the scaling: 16777217 becomes 16777216
    // and 16777219 becomes 16777220.
    for (const float x : ints) fromInts.push_back(std::ldexp(x, -std::clamp(scale, -96, 126)));
    EXPECT_EQ(Convert(ConvertSamples_16s32f, shorts, scale), fromShorts);
    EXPECT_EQ(Convert(ConvertSamples_32s32f, ints, scale), fromInts);

    const GuardedVector<float> shared(ints.size());
    std::memcpy(shared.Data(), ints.data(), 4 * ints.size());
    ConvertSamples_32s32f(reinterpret_cast<int32_t*>(shared.Data()), shared.Data(), ints.size(), scale);
    EXPECT_EQ(shared.Values(), fromInts);
  }
}

TEST(ToFloat, ClampsDoublesToTheFiniteFloats) {
  ForEachSimdLevel([] {
    EXPECT_EQ(Convert(ConvertSamples_64f32f, {0.1, 1e39, -1e39, INFINITY, -INFINITY, 16777217, -1e-60}),
              (vector<float>{0.1f, FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX, 16777216, 0}));
    // Tested apart from the others because NAN equals nothing, itself included, so comparing
    // vectors would fail.
    const float nan = Convert(ConvertSamples_64f32f, {NAN})[0];
    EXPECT_TRUE(AtLevel0() ? std::isnan(nan) : nan == FLT_MAX);
  });
}

TEST(Widening, GivesTheSameValuesWhenLongVectorsAreStreamed) {
  // Convert takes the destination's offset from the count: short, then aligned for the type, then not even that.
  for (const size_t count : {5, 700'008, 700'001}) {
    vector<int16_t> shorts(count);
    // The product wraps to 16 bits. As 7919 is odd, 65536 steps in a row pass through every 16-bit
    // value.
    for (size_t i = 0; i < count; ++i) shorts[i] = static_cast<int16_t>(i * 7919);
    const vector<float> floats(shorts.begin(), shorts.end());
    const ScopedSimdLevel best(ScopedSimdLevel::Best());
    // Compared inside EXPECT_TRUE so that a failure does not print the long vectors.
    EXPECT_TRUE(Convert(ConvertSamples_16s32s, shorts) == vector<int32_t>(shorts.begin(), shorts.end()));
    EXPECT_TRUE(Convert(ConvertSamples_32f64f, floats) == vector<double>(shorts.begin(), shorts.end()));
  }
}

TEST(AddFloats, AddsOnceAtEveryLength) {
  for (size_t count = 1; count < 20; ++count) {
    const vector<float> a = RandomFloats(count, -10, 10);
    vector<float> sums = RandomFloats(count, -3, 3);
    const GuardedVector<float> src(a, count % 5);
    const GuardedVector<float> srcDst(sums, count % 16);
    // The expected sums are made after srcDst has taken the original values. One addition per
    // element has a single correctly rounded result, so exact equality is right.
    for (size_t i = 0; i < count; ++i) sums[i] += a[i];
    EXPECT_EQ(AddVector_32f(src.Data(), srcDst.Data(), count), SimdStatus::kOk);
    EXPECT_EQ(srcDst.Values(), sums);
  }
}

}  // namespace
}  // namespace drevo::test
