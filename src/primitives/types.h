// The result code and the argument records that all primitives share.
//
// A vector is a pointer and an element count. An image is a pointer to its first pixel and a step: the signed distance
// in bytes from one row to the next. No pointer or step needs any alignment, not even that of its element type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drevo {

/// Negative values are errors. Positive values are warnings: the call completed or was harmlessly skipped.
enum class SimdStatus : int32_t {
  kOk = 0,

  kBadArgument = -5,
  kBadSize = -6,  ///< A count, width or height is below the primitive's minimum.
  kNullPointer = -8,
  kNoMemory = -9,
  kBadStep = -14,
  kBadMirrorAxis = -21,
  kBadInterpolation = -22,
  kBadScaleFactor = -23,
  kSingularTransform = -56,
  kWarpRoiTooSmall = -57,
  kBadQuad = -58,  ///< A quadrangle is degenerate or not convex.
  kBadChannel = -60,
  kNegativeLength = -119,
  kDestinationTooSmall = -201,  ///< The destination's extent is below half a pixel.

  kUnknownCpuType = 21,
  kWarpQuadMismatch = 28,  ///< A quadrangle's fourth corner is not where the others put it.
  kRoiOutsideImage = 29,
  kNothingWarped = 30,  ///< The region covers no whole destination row or column, or memory was short.
  kCacheQueryUnsupported = 36,
  kCacheSizeNotFound = 37,
};

constexpr bool IsError(SimdStatus status) { return status < SimdStatus::kOk; }

/// In pixels.
struct ImageSize {
  int32_t width = 0;
  int32_t height = 0;

  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

/// In pixels.
struct ImageRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  friend bool operator==(const ImageRect&, const ImageRect&) = default;
};

/// The checks that open a vector primitive: the pointers first, then the count.
template <typename... Elements>
constexpr SimdStatus CheckVectors(int32_t count, const Elements*... vectors) {
  if ((!vectors || ...)) return SimdStatus::kNullPointer;
  return count < 1 ? SimdStatus::kBadSize : SimdStatus::kOk;
}

}  // namespace drevo
