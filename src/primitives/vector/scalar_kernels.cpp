/*
 * Converts samples one at a time between 64-bit and 32-bit integers, half floats, 16-bit integers,
 * floats and packed 24-bit samples. The half-float conversions share ToHalf and FromHalf, which
 * work on the bit fields. Pointers and counts are used as given, so they must be valid on entry.
 */
#include "primitives/vector/scalar_kernels.h"

#include "primitives/vector/packed24.h"

namespace drevo {
namespace {

constexpr int kHalfFractionBits = 10;
constexpr int kHalfMinExponent = -14;
constexpr uint16_t kHalfSign = 0x8000;
constexpr uint16_t kHalfInfinity = 0x7C00;
constexpr uint16_t kHalfNan = 0x7E00;
constexpr float kHalfOverflow = 65536;

// In both directions, the leading 1 of a normal number counts into the exponent field. So subnormal numbers, and a
// fraction that rounds up into the next exponent, need no case of their own.

uint16_t ToHalf(float value, RoundMode mode) {
  const uint16_t sign = std::signbit(value) ? kHalfSign : 0;
  const float magnitude = std::abs(value);
  if (std::isnan(value)) return sign | kHalfNan;
  if (magnitude >= kHalfOverflow) return sign | kHalfInfinity;

  // Zero is handled apart because std::ilogb has no real exponent for it. The lower bound gives
  // subnormal results a fixed step of 2^-24.
  const int exponent = magnitude == 0 ? kHalfMinExponent : std::max(std::ilogb(magnitude), kHalfMinExponent);
  const float steps = std::ldexp(magnitude, kHalfFractionBits - exponent);
  const int significand = mode == RoundMode::kTowardZero ? static_cast<int>(steps) : RoundTiesToEven(steps);
  // For 1.0 the exponent is 0 and the significand 1024, so (14 << 10) + 1024 = 0x3C00. To nearest,
  // 65520 has 2047.5 steps, which round to 2048 and carry into infinity, 0x7C00; towards zero it
  // stays at 0x7BFF.
  return sign | (((exponent - kHalfMinExponent) << kHalfFractionBits) + significand);
}

float FromHalf(uint16_t half) {
  const float sign = half & kHalfSign ? -1 : 1;
  const int bits = half & ~kHalfSign;
  if (bits >= kHalfInfinity) return std::copysign(bits == kHalfInfinity ? INFINITY : NAN, sign);

  // Leaves the leading 1 in the significand. 0x3C00 has the field 15, so 14 doublings and 15360 -
  // 14336 = 1024, and 1024 * 2^-10 = 1. Subnormals have no doublings.
  const int doublings = std::max((bits >> kHalfFractionBits) - 1, 0);
  const auto significand = static_cast<float>(bits - (doublings << kHalfFractionBits));
  return sign * std::ldexp(significand, kHalfMinExponent + doublings - kHalfFractionBits);
}

}  // namespace

void ConvertSamplesNearestAway_64s32s(const int64_t* src, int32_t* dst, int32_t count, int32_t scale) {
  std::transform(src, src + count, dst, [scale](int64_t x) {
    // Beyond 64 places the result is at most a quarter. The shift below needs a scale of at least
    // 1.
    if (scale > 64) return 0;
    // Negating as unsigned also works for the lowest int64_t, giving 2^63.
    const uint64_t magnitude = x < 0 ? -static_cast<uint64_t>(x) : x;
    // Keeps one fraction bit so that ties go away from zero: -5 at scale 1 has 5 halves, (5 + 1) /
    // 2 = 3, and gives -3.
    const uint64_t halves = magnitude >> (scale - 1);
    const auto rounded = static_cast<int64_t>((halves + 1) / 2);
    return Saturate<int32_t>(x < 0 ? -rounded : rounded);
  });
}

void ConvertHalfFloat_16s16f(const int16_t* src, uint16_t* dst, int32_t count, RoundMode mode) {
  std::transform(src, src + count, dst, [mode](int16_t x) { return ToHalf(x, mode); });
}

void ConvertHalfFloat_32f16f(const float* src, uint16_t* dst, int32_t count, RoundMode mode) {
  std::transform(src, src + count, dst, [mode](float x) { return ToHalf(x, mode); });
}

void ConvertHalfFloat_16f16s(const uint16_t* src, int16_t* dst, int32_t count, RoundMode mode, int32_t scale) {
  std::transform(src, src + count, dst, [mode, factor = ScaleFactor<double>(scale)](uint16_t half) {
    const double scaled = FromHalf(half) * factor;
    // The value is brought into range before the cast, which would be undefined for a NaN or
    // anything too large.
    const double value = std::isnan(scaled) ? 0 : ClampTo<int16_t>(scaled);
    return static_cast<int16_t>(mode == RoundMode::kTowardZero ? value : std::nearbyint(value));
  });
}

void ConvertHalfFloat_16f32f(const uint16_t* src, float* dst, int32_t count) {
  std::transform(src, src + count, dst, FromHalf);
}

void ConvertSamplesUnpack_24s32f(const uint8_t* src, float* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = static_cast<float>(LoadPacked24(src + i * kPacked24Bytes));
}

void ConvertSamplesScaledNearest_32f24s(const float* src, uint8_t* dst, int32_t count, int32_t scale) {
  constexpr int32_t kScaleLimit = 127;
  // A factor of 0 turns finite samples into 0, but an infinity times 0 is a NaN and ends as
  // kMin24.
  const float factor = scale >= kScaleLimit ? 0 : ScaleFactor<float>(std::max(scale, -kScaleLimit));
  for (int32_t i = 0; i < count; ++i) {
    const float scaled = src[i] * factor;
    const int32_t sample = std::isnan(scaled) ? kMin24 : RoundTiesToEven(std::clamp<float>(scaled, kMin24, kMax24));
    StorePacked24(dst + i * kPacked24Bytes, sample);
  }
}

}  // namespace drevo
