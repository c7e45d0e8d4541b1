// Conversions between sample types. A name ends in the source and the destination type: f is floating point, s is a
// signed integer, and 24s is three bytes a sample, least significant first.
//
// The result is the input times 2^-scale, saturated. Counts are in samples. The vectors must not overlap, except that
// the conversions between 32f and 32s work in place. All answer kNullPointer, then kBadSize for a count below 1.
#pragma once

#include "primitives/types.h"

namespace drevo {

/// Any other value acts as kNearestAway.
enum class RoundMode : int32_t { kTowardZero, kNearestEven, kNearestAway };

// Between integers. Rounding is to nearest with ties to even, and a scale factor above 31 acts as 31. Widening keeps
// the value: it does not move it to the top of the word.
SimdStatus ConvertSamples_32s16s(const int32_t* src, int16_t* dst, int32_t count, int32_t scale);
SimdStatus ConvertSamples_32s24s(const int32_t* src, uint8_t* dst, int32_t count, int32_t scale);
SimdStatus ConvertSamples_24s32s(const uint8_t* src, int32_t* dst, int32_t count);
SimdStatus ConvertSamples_16s32s(const int16_t* src, int32_t* dst, int32_t count);
SimdStatus ConvertSamples_8s16s(const int8_t* src, int16_t* dst, int32_t count);

// To floating point. The scale factor is clamped to what keeps every result a normal float.
SimdStatus ConvertSamples_16s32f(const int16_t* src, float* dst, int32_t count, int32_t scale);
SimdStatus ConvertSamples_32s32f(const int32_t* src, float* dst, int32_t count, int32_t scale);
SimdStatus ConvertSamples_32f64f(const float* src, double* dst, int32_t count);

/// Clamps to the finite floats. A NaN stays one at level 0 and becomes the largest float above it.
SimdStatus ConvertSamples_64f32f(const double* src, float* dst, int32_t count);

// From floating point. A NaN gives 0, except under kNearestAway, where the result depends on the CPU level. The
// thread's rounding mode is left as it was.
SimdStatus ConvertSamples_32f16s(const float* src, int16_t* dst, int32_t count, RoundMode mode, int32_t scale);
SimdStatus ConvertSamples_32f32s(const float* src, int32_t* dst, int32_t count, RoundMode mode, int32_t scale);

}  // namespace drevo
