/*
 * Three entry points for interleaved 8-bit images that differ only in the layout they name. Each
 * hands its arguments unchanged to RotateBytes, which packs them into a Request and leaves the
 * choice of method and the remaining checks to RotateImageDriver.
 */
#include "primitives/image/rotate/rotate.h"

#include "primitives/image/rotate/rotate_driver.h"

namespace drevo {
namespace {

using rotate::Layout;

SimdStatus RotateBytes(Layout layout, const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect,
                       uint8_t* dst, int32_t dstStep, const ImageRect* dstRect, double angle, double xShift,
                       double yShift, int32_t interpolation) {
  // Tested here because the request holds the rectangles by value, so both are dereferenced while
  // it is built. A null rectangle therefore answers kNullPointer whatever the other arguments are;
  // `src` and `dst` travel on untested.
  if (!srcRect || !dstRect) return SimdStatus::kNullPointer;
  const rotate::Request request{src, srcSize, srcStep,  *srcRect,
                                dst, dstStep, *dstRect, {rotate::ElementType::k8u, layout}};
  return RotateImageDriver(request, angle, xShift, yShift, interpolation);
}

}  // namespace

SimdStatus RotateImage_8u_C1(const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect,
                             uint8_t* dst, int32_t dstStep, const ImageRect* dstRect, double angle, double xShift,
                             double yShift, int32_t interpolation) {
  return RotateBytes(Layout::kC1, src, srcSize, srcStep, srcRect, dst, dstStep, dstRect, angle, xShift, yShift,
                     interpolation);
}

SimdStatus RotateImage_8u_C3(const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect,
                             uint8_t* dst, int32_t dstStep, const ImageRect* dstRect, double angle, double xShift,
                             double yShift, int32_t interpolation) {
  return RotateBytes(Layout::kC3, src, srcSize, srcStep, srcRect, dst, dstStep, dstRect, angle, xShift, yShift,
                     interpolation);
}

// The fourth channel is an ordinary one here and turns with the other three; kAC4 is the layout
// that would leave it alone in the destination.
SimdStatus RotateImage_8u_C4(const uint8_t* src, ImageSize srcSize, int32_t srcStep, const ImageRect* srcRect,
                             uint8_t* dst, int32_t dstStep, const ImageRect* dstRect, double angle, double xShift,
                             double yShift, int32_t interpolation) {
  return RotateBytes(Layout::kC4, src, srcSize, srcStep, srcRect, dst, dstStep, dstRect, angle, xShift, yShift,
                     interpolation);
}

}  // namespace drevo
