// Scales a rectangle of an 8-bit image.
#pragma once

#include <cstdint>

#include "primitives/types.h"

namespace drevo {

/// In a source image narrower or lower than 8 pixels Lanczos becomes cubic, below 4 cubic becomes linear, and below 2
/// linear becomes nearest.
enum class ResizeMethod : int32_t {
  kNearest = 1,
  kLinear = 2,
  kCubic = 4,
  kSuperSample = 8,  ///< The mean of the area covered. Only for factors of at most 1.
  kLanczos = 16,
};

/// Scales `*srcRect`, clipped to the source image, by the factors: destination size over source size. The result starts
/// at `dst`; its size is the scaled size rounded down, but at least 1 and at most `dstSize`.
///
/// Linear, cubic and Lanczos map the first and last pixels onto each other, and their filters take in the image around
/// the rectangle. Steps count bytes and may be negative. Nothing is written unless the result is kOk.
SimdStatus ResizeImage_8u_C1(const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect,
                             uint8_t* dst, int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor,
                             ResizeMethod method);
SimdStatus ResizeImage_8u_C3(const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect,
                             uint8_t* dst, int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor,
                             ResizeMethod method);
SimdStatus ResizeImage_8u_C4(const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect,
                             uint8_t* dst, int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor,
                             ResizeMethod method);

}  // namespace drevo
