// What every rotation and warp is asked to work on, and the checks that they share.
#pragma once

#include <optional>

#include "primitives/arithmetic.h"
#include "primitives/image/rotate/layout.h"
#include "primitives/types.h"

namespace drevo::rotate {

/// A rectangle of pixels that includes all four of its bounds.
struct PixelBox {
  int32_t left, top, right, bottom;

  static constexpr PixelBox Of(const ImageRect& rect) {
    return {rect.x, rect.y, Saturate<int32_t>(int64_t{rect.x} + rect.width - 1),
            Saturate<int32_t>(int64_t{rect.y} + rect.height - 1)};
  }
};

/// The rectangles are in image coordinates. `dstRect` lies inside the destination; `srcRect` is clipped to the source.
struct Request {
  /// Pixel (0, 0), or for a planar layout an array of pointers to it in each plane. Likewise `dst`.
  const void* src = nullptr;
  ImageSize srcSize;
  int32_t srcStep = 0;
  ImageRect srcRect;
  void* dst = nullptr;
  int32_t dstStep = 0;
  ImageRect dstRect;
  PixelLayoutCode code;
};

/// The two image pointers, then the sizes and rectangles.
SimdStatus CheckImages(const Request& request);

// These take a request that passed CheckImages.

Image<const uint8_t> SourceOf(const Request& request);
Image<uint8_t> DestinationOf(const Request& request);
bool HasNullPlane(const Request& request);

/// Nothing when the rectangle starts outside the image.
std::optional<ImageRect> ClippedSourceRect(const Request& request);

}  // namespace drevo::rotate
