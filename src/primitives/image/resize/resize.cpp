/*
 * Gives the one-, three- and four-channel entry points a common path into the resize drivers. Each
 * packs its arguments into a resize::Request whose layout has equal channel count and stride,
 * leaves the element type and the planar flag at their defaults, and hands it to the local
 * dispatcher. No argument is checked here; the driver's status is returned as it is.
 */
#include "primitives/image/resize/resize.h"

#include "primitives/image/resize/drivers.h"

namespace drevo {
namespace {

SimdStatus ResizeImage(const resize::Request& request, ResizeMethod method) {
  // Both factors must be at most 1 for area averaging. With 0.5 and 2, kSuperSample goes to
  // ResizeInterpolate with the method unchanged.
  const bool shrinks = request.xFactor <= 1 && request.yFactor <= 1;
  return method == ResizeMethod::kSuperSample && shrinks ? resize::ResizeSuperSample(request)
                                                         : resize::ResizeInterpolate(request, method);
}

}  // namespace

SimdStatus ResizeImage_8u_C1(const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect,
                             uint8_t* dst, int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor,
                             ResizeMethod method) {
  return ResizeImage({src, srcSize, srcStep, srcRect, dst, dstStep, dstSize, xFactor, yFactor, {1, 1}}, method);
}

SimdStatus ResizeImage_8u_C3(const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect,
                             uint8_t* dst, int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor,
                             ResizeMethod method) {
  return ResizeImage({src, srcSize, srcStep, srcRect, dst, dstStep, dstSize, xFactor, yFactor, {3, 3}}, method);
}

SimdStatus ResizeImage_8u_C4(const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect,
                             uint8_t* dst, int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor,
                             ResizeMethod method) {
  return ResizeImage({src, srcSize, srcStep, srcRect, dst, dstStep, dstSize, xFactor, yFactor, {4, 4}}, method);
}

}  // namespace drevo
