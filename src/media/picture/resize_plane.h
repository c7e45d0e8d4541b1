// The resize primitives, with a value of the "scaling_quality" option in place of their method.
#pragma once

#include "media/picture/scaling_quality.h"
#include "primitives/image/resize/resize.h"

namespace drevo {

template <auto kResizeImage>
SimdStatus ResizePlane(const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect, uint8_t* dst,
                       int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor, int32_t quality) {
  const auto method = static_cast<ResizeMethod>(MapScalingQuality(quality, /*strict=*/true));
  return kResizeImage(src, srcSize, srcStep, srcRect, dst, dstStep, dstSize, xFactor, yFactor, method);
}

inline constexpr auto ResizePlane_8u_C1 = ResizePlane<ResizeImage_8u_C1>;
inline constexpr auto ResizePlane_8u_C3 = ResizePlane<ResizeImage_8u_C3>;
inline constexpr auto ResizePlane_8u_C4 = ResizePlane<ResizeImage_8u_C4>;

}  // namespace drevo
