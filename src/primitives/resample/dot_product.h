// The dot products that form a resampler's output samples.
//
// The order of the float additions is part of each CPU level's result, and for DotProduct_32f it also depends on the
// alignment of the vectors. The results differ only in their last bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/simd_level.h"
#include "primitives/types.h"

namespace drevo {

/// Exact.
SimdStatus DotProduct_16s64s(const int16_t* a, const int16_t* b, int32_t count, int64_t* sum);

/// Products and sums in double precision.
SimdStatus DotProduct_32f64f(const float* a, const float* b, int32_t count, double* sum);

/// Products and sums in single precision.
SimdStatus DotProduct_32f(const float* a, const float* b, int32_t count, float* sum);

// The same without checks.
int64_t DotProductKernel_16s64s(const int16_t* a, const int16_t* b, size_t count);
extern const SimdDispatchTable<double, const float*, const float*, size_t> kDotProductKernel_32f64f;
extern const SimdDispatchTable<float, const float*, const float*, size_t> kDotProductKernel_32f;

/// Only for the table above.
double DotProductKernel_32f64f_Avx(const float* a, const float* b, size_t count);

}  // namespace drevo
