// Conversions to integers that are defined for every value: one that does not fit, or is no number, gives INT32_MIN.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace drevo::rotate {

/// Toward zero.
inline int32_t Truncate(double value) { return _mm_cvttsd_si32(_mm_set_sd(value)); }

inline int32_t Truncate(float value) { return _mm_cvttss_si32(_mm_set_ss(value)); }

/// To the nearest, with ties to even.
inline int32_t RoundToEven(double value) { return _mm_cvtsd_si32(_mm_set_sd(value)); }
inline int32_t RoundToEven(float value) { return _mm_cvtss_si32(_mm_set_ss(value)); }

}  // namespace drevo::rotate
