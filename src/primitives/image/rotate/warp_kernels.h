// The kernels that fill a warp's row spans, and what they are handed. They check nothing and allocate nothing.
//
// There are two arithmetics. Level 0 interpolates in double precision. Levels 1 to 4 share a design for SIMD
// registers: single-precision coordinates and sums, and fixed-point weights for 8-bit samples; they agree with one
// another exactly, and with level 0 up to rounding. Both walk the same double-precision coordinates.
#pragma once

#include "primitives/dispatch/simd_level.h"
#include "primitives/image/rotate/geometry.h"

namespace drevo::rotate {

enum class WarpArithmetic { kGeneric, kSse2 };

inline WarpArithmetic CurrentWarpArithmetic() {
  return SimdCpuLevel() == SimdLevel::kGeneric ? WarpArithmetic::kGeneric : WarpArithmetic::kSse2;
}

struct WarpJob {
  /// Pixel (0, 0) of the whole source image: interpolation near the region's border reads the pixels beyond it.
  Image<const uint8_t> src;
  /// Column 0 of row `firstRow`.
  Image<uint8_t> dst;
  int32_t firstRow;
  int32_t lastRow;
  /// Two columns, both included, for each row from firstRow to lastRow.
  const int32_t* spans;
  /// Destination pixel (x, y) samples the source at their image of (x, y).
  WarpInverseCoefficients inverse;
  /// The last column and row of the source image.
  int32_t srcMaxX;
  int32_t srcMaxY;
  /// Cubic at levels 1 to 4: room for two floats per column of the widest span, 32-byte aligned. Null otherwise.
  float* scratch;
};

using WarpKernel = void (*)(const WarpJob& job);

struct WarpKernels {
  WarpKernel nearest;
  WarpKernel linear;
  WarpKernel cubic;
};

/// By PixelLayoutCode::Index().
using WarpKernelTable = std::array<WarpKernels, kLayoutCodeCount>;

extern const WarpKernelTable kWarpKernels_Generic;
extern const WarpKernelTable kWarpKernels_Sse2;

inline const WarpKernelTable& WarpKernelsOf(WarpArithmetic arithmetic) {
  return arithmetic == WarpArithmetic::kGeneric ? kWarpKernels_Generic : kWarpKernels_Sse2;
}

}  // namespace drevo::rotate
