#include "primitives/image/rotate/smooth_edges.h"

#include <cmath>

#include "primitives/unaligned.h"

namespace drevo::rotate {
namespace {

struct Pixel {
  int32_t x;
  int32_t y;
};

/// A = wA A + wB B, in every element of the pixel, alpha included.
template <PixelLayoutCode kCode>
void BlendEdgePixel(const Image<uint8_t>& dst, Pixel a, Pixel b, double wA, double wB) {
  using Element = ElementOf<kCode>;
  for (int k = 0; k < kCode.Elements(); ++k) {
    uint8_t* to = dst.At(kCode, k, a.x, a.y);
    const double mixed = wA * Load<Element>(to) + wB * Load<Element>(dst.At(kCode, k, b.x, b.y));
    if constexpr (std::is_same_v<Element, float>) {
      Store(to, static_cast<float>(mixed));
    } else {
      Store(to, static_cast<Element>(Truncate(mixed + 0.5)));
    }
  }
}

using BlendFunction = void (*)(const Image<uint8_t>&, Pixel, Pixel, double, double);
constexpr auto kBlendByCode =
    TableByLayoutCode([]<PixelLayoutCode kCode>() -> BlendFunction { return BlendEdgePixel<kCode>; });

bool Contains(const PixelBox& box, Pixel p) {
  return p.x >= box.left && p.x <= box.right && p.y >= box.top && p.y <= box.bottom;
}

}  // namespace

void SmoothWarpEdges(const Image<uint8_t>& dst, PixelLayoutCode code, const WarpQuad& quad, const PixelBox& box,
                     int orientation) {
  ClipPolygon polygon(quad);
  polygon.ClipTo(box);
  if (polygon.Count() < 3) return;
  const BlendFunction blend = kBlendByCode[code.Index()];
  // Rounding can put a pixel of a pair a row or column past the box; such a pair is left alone.
  const auto mix = [&](Pixel a, Pixel b, double at, double aAt, double bAt) {
    if (Contains(box, a) && Contains(box, b)) blend(dst, a, b, std::abs(at - aAt), std::abs(at - bAt));
  };
  for (int i = 0; i < polygon.Count(); ++i) {
    const Point from = polygon[i], to = polygon[(i + 1) % polygon.Count()];
    const double dx = to.x - from.x, dy = to.y - from.y;
    if (dx == 0 || dy == 0) continue;
    if (std::abs(dy) > std::abs(dx)) {
      const double slope = dx / dy;
      const bool outsideOnLeft = (orientation == 0 && dy > 0) || (orientation == 1 && dy < 0);
      for (int64_t r = Ceil(std::min(from.y, to.y)), last = Floor(std::max(from.y, to.y)); r <= last; ++r) {
        const double x = (r - from.y) * slope + from.x;
        const double a = outsideOnLeft ? std::floor(x) : std::ceil(x), b = outsideOnLeft ? std::ceil(x) : std::floor(x);
        if (x != b) mix({Truncate(a), int32_t(r)}, {Truncate(b), int32_t(r)}, x, a, b);
      }
    } else {
      const double slope = dy / dx;
      const bool outsideBelow = (orientation == 0 && dx > 0) || (orientation == 1 && dx < 0);
      for (int64_t q = Ceil(std::min(from.x, to.x)), last = Floor(std::max(from.x, to.x)); q <= last; ++q) {
        const double y = (q - from.x) * slope + from.y;
        const double a = outsideBelow ? std::ceil(y) : std::floor(y), b = outsideBelow ? std::floor(y) : std::ceil(y);
        if (y != b) mix({int32_t(q), Truncate(a)}, {int32_t(q), Truncate(b)}, y, a, b);
      }
    }
  }
}

}  // namespace drevo::rotate
