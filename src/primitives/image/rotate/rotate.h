// Turns a rectangle of an 8-bit image by any angle.
#pragma once

#include <cstdint>

#include "primitives/types.h"

namespace drevo {

/// In a source image narrower or lower than 4 pixels cubic becomes linear.
enum InterpolationMode : int32_t { kInterpolationNearest = 1, kInterpolationLinear = 2, kInterpolationCubic = 4 };

/// Added to a mode: blends the pixels just outside the slanted edges of the result with those just inside.
inline constexpr int32_t kInterpolationSmoothEdges = INT32_MIN;

/// Turns `*srcRect`, clipped to the source image, counterclockwise by `angle` degrees about the image's pixel (0, 0):
///
///   X = x cos(angle) + y sin(angle) + xShift,    Y = y cos(angle) - x sin(angle) + yShift
///
/// Only the pixels of `*dstRect` that the result covers are written, and none unless the answer is kOk. `dst` is pixel
/// (0, 0) of an image that holds the whole of `*dstRect`. Steps count bytes and may be negative.
///
/// A turn by 90, 180 or 270 degrees with whole shifts is an exact copy, which ignores `interpolation`.
SimdStatus RotateImage_8u_C1(const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect,
                             uint8_t* dst, int32_t dstStep, const ImageRect* dstRect, double angle, double xShift,
                             double yShift, int32_t interpolation);
SimdStatus RotateImage_8u_C3(const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect,
                             uint8_t* dst, int32_t dstStep, const ImageRect* dstRect, double angle, double xShift,
                             double yShift, int32_t interpolation);
SimdStatus RotateImage_8u_C4(const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect,
                             uint8_t* dst, int32_t dstStep, const ImageRect* dstRect, double angle, double xShift,
                             double yShift, int32_t interpolation);

}  // namespace drevo
