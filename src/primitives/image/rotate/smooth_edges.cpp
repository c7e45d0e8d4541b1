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

/// Walks an edge along `kAxis` (1: its rows, for a steep edge; 0: its columns, for a flat one) and hands `mix` each
/// pair across it: the pixel on the outer side, the one on the inner side, and where the edge passes between them.
template <int kAxis, typename Mix>
void WalkEdge(Point from, Point to, int orientation, Mix mix) {
  const auto along = [](const Point& p) { return kAxis == 1 ? p.y : p.x; };
  const auto across = [](const Point& p) { return kAxis == 1 ? p.x : p.y; };
  const double delta = along(to) - along(from);
  const double slope = (across(to) - across(from)) / delta;
  // Clockwise, an edge that runs up has the outside on its left and one that runs right has it above; the turn
  // mirrors that.
  const bool runsBack = (orientation == 0) == (delta > 0);
  const bool outsideIsLower = kAxis == 1 ? runsBack : !runsBack;
  for (int64_t w = Ceil(std::min(along(from), along(to))), last = Floor(std::max(along(from), along(to))); w <= last;
       ++w) {
    const double at = (w - along(from)) * slope + across(from);
    const double a = outsideIsLower ? std::floor(at) : std::ceil(at),
                 b = outsideIsLower ? std::ceil(at) : std::floor(at);
    // An edge through the inner pixel's centre leaves the outer one as it is.
    if (at == b) continue;
    const auto pixel = [&](double position) {
      return kAxis == 1 ? Pixel{Truncate(position), int32_t(w)} : Pixel{int32_t(w), Truncate(position)};
    };
    mix(pixel(a), pixel(b), std::abs(at - a), std::abs(at - b));
  }
}

}  // namespace

void SmoothWarpEdges(const Image<uint8_t>& dst, PixelLayoutCode code, const WarpQuad& quad, const PixelBox& box,
                     int orientation) {
  ClipPolygon polygon(quad);
  polygon.ClipTo(box);
  if (polygon.Count() < 3) return;
  const BlendFunction blend = kBlendByCode[code.Index()];
  // Rounding can put a pixel of a pair a row or column past the box; such a pair is left alone.
  const auto mix = [&](Pixel a, Pixel b, double wA, double wB) {
    if (Contains(box, a) && Contains(box, b)) blend(dst, a, b, wA, wB);
  };
  // In vertex order: a pixel near a corner can be mixed by two edges, and the second reads what the first wrote.
  for (int i = 0; i < polygon.Count(); ++i) {
    const Point from = polygon[i], to = polygon[(i + 1) % polygon.Count()];
    const double dx = to.x - from.x, dy = to.y - from.y;
    if (dx == 0 || dy == 0) continue;
    if (std::abs(dy) > std::abs(dx)) {
      WalkEdge<1>(from, to, orientation, mix);
    } else {
      WalkEdge<0>(from, to, orientation, mix);
    }
  }
}

}  // namespace drevo::rotate
