/*
 * Vets a request and turns its raw pointers and rectangles into what the drivers work with.
 * CheckImages has to pass first: for a planar layout SourceOf and DestinationOf read an array of
 * plane pointers through `src` and `dst`, and HasNullPlane calls both.
 */
#include "primitives/image/rotate/request.h"

#include <algorithm>

namespace drevo::rotate {
namespace {

bool IsValid(const ImageRect& rect) { return rect.x >= 0 && rect.y >= 0 && rect.width >= 1 && rect.height >= 1; }

template <typename Byte, typename Void>
Image<Byte> ImageOf(Void* pointer, int32_t step, PixelLayoutCode code) {
  Image<Byte> image{.step = step};
  for (int plane = 0; plane < code.Planes(); ++plane) {
    // Entries past Planes() stay null, which is why HasNullPlane counts only the first Planes() of
    // them.
    image.planes[plane] = code.IsPlanar() ? static_cast<Byte* const*>(pointer)[plane] : static_cast<Byte*>(pointer);
  }
  return image;
}

}  // namespace

SimdStatus CheckImages(const Request& request) {
  if (!request.src || !request.dst) return SimdStatus::kNullPointer;
  const bool hasPixels = request.srcSize.width >= 1 && request.srcSize.height >= 1;
  return hasPixels && IsValid(request.srcRect) && IsValid(request.dstRect) ? SimdStatus::kOk : SimdStatus::kBadSize;
}

Image<const uint8_t> SourceOf(const Request& request) {
  return ImageOf<const uint8_t>(request.src, request.srcStep, request.code);
}

Image<uint8_t> DestinationOf(const Request& request) {
  return ImageOf<uint8_t>(request.dst, request.dstStep, request.code);
}

bool HasNullPlane(const Request& request) {
  const auto lacksPlane = [count = request.code.Planes()](const auto& image) {
    return std::count(image.planes.begin(), image.planes.begin() + count, nullptr) != 0;
  };
  return lacksPlane(SourceOf(request)) || lacksPlane(DestinationOf(request));
}

std::optional<ImageRect> ClippedSourceRect(const Request& request) {
  const auto [x, y, width, height] = request.srcRect;
  // Cannot overflow once CheckImages has passed, as sizes are at least 1 and offsets at least 0.
  // In a source 100 wide, x = 90 with width 20 keeps 10 columns, and x = 100 leaves none.
  const ImageSize room{request.srcSize.width - x, request.srcSize.height - y};
  if (room.width < 1 || room.height < 1) return std::nullopt;
  return ImageRect{x, y, std::min(width, room.width), std::min(height, room.height)};
}

}  // namespace drevo::rotate
