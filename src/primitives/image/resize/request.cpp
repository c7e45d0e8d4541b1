/*
 * Validates a request and derives from it the clipped rectangle, the scaled size and the pointers
 * of each plane. CheckRequest has to succeed before the others are used, as they follow pointers
 * and rely on positive sizes without testing them again.
 */
#include "primitives/image/resize/request.h"

#include <algorithm>
#include <cmath>

namespace drevo::resize {
namespace {

bool HasNullPointer(const Request& request) {
  // Must come before the loop, since PlaneOf reads the pointer arrays of a planar request.
  if (!request.src || !request.dst || !request.srcRect) return true;
  for (int i = 0; i < PlaneCount(request); ++i) {
    if (const Plane plane = PlaneOf(request, i); !plane.src || !plane.dst) return true;
  }
  return false;
}

bool IsEmpty(ImageSize size) { return size.width < 1 || size.height < 1; }
bool IsValidFactor(double factor) { return std::isfinite(factor) && factor > 0; }

/// 0 for less than half a pixel.
int32_t ScaledExtent(int32_t extent, double factor, int32_t room) {
  const double scaled = extent * factor + kEpsilon;
  // Leaving kEpsilon aside, 0.3 gives 0, 0.6 is raised to 1, and 12.5 is cut to 12. Clamping
  // before the conversion keeps a huge product within int32_t; it needs a room of at least 1.
  return scaled < 0.5 ? 0 : static_cast<int32_t>(std::clamp<double>(scaled, 1, room));
}

}  // namespace

SimdStatus CheckRequest(const Request& request) {
  if (HasNullPointer(request)) return SimdStatus::kNullPointer;
  const ImageRect& rect = *request.srcRect;
  if (IsEmpty(request.srcSize) || IsEmpty({rect.width, rect.height}) || rect.x < 0 || rect.y < 0) {
    return SimdStatus::kBadSize;
  }
  // A rectangle that starts inside but reaches beyond the image is accepted, and ClippedRect
  // shortens it later.
  if (rect.x >= request.srcSize.width || rect.y >= request.srcSize.height) return SimdStatus::kRoiOutsideImage;
  if (IsEmpty(request.dstSize)) return SimdStatus::kBadSize;
  if (!IsValidFactor(request.xFactor) || !IsValidFactor(request.yFactor)) return SimdStatus::kBadScaleFactor;
  return SimdStatus::kOk;
}

bool HasKnownLayout(const Request& request) {
  constexpr Layout kKnown[] = {{1, 1}, {3, 3}, {3, 4}, {4, 4}};
  return std::ranges::count(kKnown, KernelLayout(request)) != 0;
}

ImageRect ClippedRect(const Request& request) {
  ImageRect rect = *request.srcRect;
  // In an image 100 wide, a rectangle at 90 with width 20 keeps 10. Subtracting avoids the
  // overflow that x + width could cause.
  rect.width = std::min(rect.width, request.srcSize.width - rect.x);
  rect.height = std::min(rect.height, request.srcSize.height - rect.y);
  return rect;
}

std::optional<ImageSize> ScaledSize(const Request& request) {
  const ImageRect rect = ClippedRect(request);
  const ImageSize size{ScaledExtent(rect.width, request.xFactor, request.dstSize.width),
                       ScaledExtent(rect.height, request.yFactor, request.dstSize.height)};
  // One side of 0 is enough for no size at all, which ResizeInterpolate reports as
  // kDestinationTooSmall.
  return IsEmpty(size) ? std::nullopt : std::optional(size);
}

int PlaneCount(const Request& request) {
  if (!request.planar) return 1;
  return request.layout.channels == 4 ? 4 : 3;
}

Plane PlaneOf(const Request& request, int index) {
  const void* src = request.planar ? static_cast<const void* const*>(request.src)[index] : request.src;
  void* dst = request.planar ? static_cast<void* const*>(request.dst)[index] : request.dst;
  return {static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst)};
}

}  // namespace drevo::resize
