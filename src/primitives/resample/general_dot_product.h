// Dot products of complex, double and 32-bit vectors. They check nothing, and no operand is conjugated.
// general_dot_product.cpp lists the combinations of types that exist.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drevo {

template <typename T>
struct Complex {
  T re;
  T im;

  friend bool operator==(const Complex&, const Complex&) = default;
};

/// Products and sums have the precision of the result: exact for 64-bit integers.
template <typename A, typename B, typename Result>
void DotProductKernel(const A* a, const B* b, size_t count, Result* result);

/// Sums in double precision, multiplies by `*factor`, rounds to nearest with ties to even whatever the thread's
/// rounding mode, and saturates to 32 bits. A NaN gives INT32_MIN.
template <typename A, typename B, typename Result>
void DotProductKernelScaled(const A* a, const B* b, size_t count, Result* result, const double* factor);

}  // namespace drevo
