// In-place addition and multiplication of samples. Integer results saturate; any scale factor is valid (see
// primitives/arithmetic.h). Where there are two vectors, they must be the same or not overlap.
//
// All answer kNullPointer, then kBadSize for a count below 1, and write nothing in either case.
#pragma once

#include "primitives/types.h"

namespace drevo {

SimdStatus AddVector_32f(const float* src, float* srcDst, int32_t count);
SimdStatus AddVector_16s(const int16_t* src, int16_t* srcDst, int32_t count);
SimdStatus AddVectorScaled_16s(const int16_t* src, int16_t* srcDst, int32_t count, int32_t scale);

SimdStatus MultiplyVector_16s(const int16_t* src, int16_t* srcDst, int32_t count, int32_t scale);
SimdStatus MultiplyVectorByConstant_16s(int16_t value, int16_t* srcDst, int32_t count);
SimdStatus MultiplyVectorByConstant_32s(int32_t value, int32_t* srcDst, int32_t count, int32_t scale);

}  // namespace drevo
