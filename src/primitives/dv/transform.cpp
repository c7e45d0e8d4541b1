/*
 * Checks the pointers and then runs one of two kernels in place, the generic one at level 0 and
 * the vector one at every other level.
 */
#include "primitives/dv/transform.h"

#include "primitives/dispatch/simd_level.h"
#include "primitives/dv/transform_kernels.h"

namespace drevo {
namespace {

// `Kernel` is deduced from both functions, so the two variants of a transform must keep identical
// signatures.
template <class Kernel, class... Args>
SimdStatus Run(Kernel generic, Kernel vector, int16_t* block, Args... args) {
  if (!block) return SimdStatus::kNullPointer;
  (SimdCpuLevel() == SimdLevel::kGeneric ? generic : vector)(block, args...);
  return SimdStatus::kOk;
}

}  // namespace

using namespace internal;

SimdStatus DequantizeDvBlock_16s(int16_t* block, const int16_t* weights, int32_t q) {
  // `Run` checks only `block`, so `weights` needs its own test.
  if (!weights) return SimdStatus::kNullPointer;
  return Run(DequantizeDvBlock_Generic, DequantizeDvBlock_Vector, block, weights, q);
}

SimdStatus DvIdct8x8_16s(int16_t* block) { return Run(DvIdct8x8_Generic, DvIdct8x8_Vector, block); }
SimdStatus DvIdct8x8Sparse_16s(int16_t* block) { return Run(DvIdct8x8Sparse_Generic, DvIdct8x8Sparse_Vector, block); }
SimdStatus DvIdct248_16s(int16_t* block) { return Run(DvIdct248_Generic, DvIdct248_Vector, block); }

}  // namespace drevo
