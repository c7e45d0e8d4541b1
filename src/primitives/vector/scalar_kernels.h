// The rest of the conversion family: kernels that no media path uses, kept as plain scalar code for all CPU levels.
//
// They check nothing, and unlike the primitives they need vectors that are aligned for their type. Results are the
// input times 2^-scale, saturated. A half is an IEEE 754 binary16 number.
#pragma once

#include <algorithm>

#include "primitives/arithmetic.h"
#include "primitives/vector/convert_samples.h"
#include "primitives/vector/float_rounding.h"

namespace drevo {

/// Float to 8 or 16 bits, or double to 32 bits. Any mode but kTowardZero takes ties to even; a NaN gives 0.
template <typename Float, typename T>
void ConvertSamplesTruncOrEven(const Float* src, T* dst, int32_t count, RoundMode mode, int32_t scale) {
  std::transform(src, src + count, dst, [mode, factor = ScaleFactor<float>(scale)](Float x) {
    const Float value = std::isnan(x * factor) ? 0 : ClampTo<T>(x * factor);
    return mode == RoundMode::kTowardZero ? static_cast<T>(value) : static_cast<T>(RoundTiesToEven(value));
  });
}

/// The same with ties away from zero. A NaN gives the largest value, except in uint16_t, where it gives 0.
template <typename Float, typename T>
void ConvertSamplesNearestAway(const Float* src, T* dst, int32_t count, int32_t scale) {
  constexpr T kForNan = std::same_as<T, uint16_t> ? 0 : std::numeric_limits<T>::max();
  std::transform(src, src + count, dst, [factor = ScaleFactor<float>(scale)](Float x) {
    return std::isnan(x * factor) ? kForNan : static_cast<T>(RoundTiesAway(ClampTo<T>(x * factor)));
  });
}

/// `scale` is at least 1.
void ConvertSamplesNearestAway_64s32s(const int64_t* src, int32_t* dst, int32_t count, int32_t scale);

/// Exact, except that 32 bits to float round by the thread's mode.
template <std::integral T, std::floating_point Float>
void ConvertSamplesToFloat(const T* src, Float* dst, int32_t count) {
  std::transform(src, src + count, dst, [](T x) { return static_cast<Float>(x); });
}

/// To halves, any mode but kTowardZero takes ties to even. What reaches 65536 after rounding becomes infinity.
void ConvertHalfFloat_16s16f(const int16_t* src, uint16_t* dst, int32_t count, RoundMode mode);
void ConvertHalfFloat_32f16f(const float* src, uint16_t* dst, int32_t count, RoundMode mode);

/// Any mode but kTowardZero rounds by the thread's mode; a NaN gives 0.
void ConvertHalfFloat_16f16s(const uint16_t* src, int16_t* dst, int32_t count, RoundMode mode, int32_t scale);
void ConvertHalfFloat_16f32f(const uint16_t* src, float* dst, int32_t count);

void ConvertSamplesUnpack_24s32f(const uint8_t* src, float* dst, int32_t count);

/// Ties go to even, and a NaN gives the lowest value. From a scale factor of 127 on, the factor is 0.
void ConvertSamplesScaledNearest_32f24s(const float* src, uint8_t* dst, int32_t count, int32_t scale);

inline void ConvertSamplesNearest_32f24s(const float* src, uint8_t* dst, int32_t count) {
  ConvertSamplesScaledNearest_32f24s(src, dst, count, 0);
}

inline void SaturateNarrow_32s16s(const int32_t* src, int16_t* dst, int32_t count) {
  std::transform(src, src + count, dst, [](int32_t x) { return Saturate<int16_t>(x); });
}

template <std::unsigned_integral T>
void ReverseCopy(const T* src, T* dst, int32_t count) {
  std::reverse_copy(src, src + count, dst);
}

template <std::unsigned_integral T>
void ReverseInPlace(T* srcDst, int32_t count) {
  std::reverse(srcDst, srcDst + count);
}

}  // namespace drevo
