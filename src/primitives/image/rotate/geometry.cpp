#include "primitives/image/rotate/geometry.h"

#include <algorithm>

namespace drevo::rotate {
namespace {

/// The cross product at corner i, from the edge that arrives there and the edge that leaves.
double CornerTurn(const WarpQuad& q, int i) {
  const Point& prev = q[(i + 3) % 4];
  const Point& at = q[i];
  const Point& next = q[(i + 1) % 4];
  return (at.x - prev.x) * (next.y - at.y) - (at.y - prev.y) * (next.x - at.x);
}

/// Keeps the half-plane on one side of the line `axis` = bound, the line included: kSense +1 keeps the side of larger
/// coordinates, -1 the other. `extent` is the polygon's smallest (+1) or largest (-1) coordinate on that axis.
template <int kAxis, int kSense>
void ClipStage(const ClipPolygon& in, ClipPolygon& out, double extent, int32_t bound) {
  const double b = bound;
  const auto along = [](const Point& p) { return kAxis == 0 ? p.x : p.y; };
  const auto across = [](const Point& p) { return kAxis == 0 ? p.y : p.x; };
  const auto inside = [&](const Point& p) { return kSense > 0 ? along(p) > b : along(p) < b; };
  const auto outside = [&](const Point& p) { return kSense > 0 ? along(p) < b : along(p) > b; };
  out.Clear();
  if (kSense > 0 ? extent >= b : b >= extent) {
    for (const Point& p : in) out.Add(p);
    return;
  }
  const int n = in.Count();
  for (int i = 1; i <= n; ++i) {
    const Point& prev = in[i - 1];
    const Point& cur = in[i % n];
    if (!inside(prev) && outside(cur)) continue;
    // An edge that leaves the half-plane is cut like one that enters it: a vertex beyond the line is never kept.
    if (along(cur) == b || (!outside(prev) && inside(cur))) {
      out.Add(cur);
      continue;
    }
    const double crossing =
        ((b - along(prev)) * (across(cur) - across(prev))) / (along(cur) - along(prev)) + across(prev);
    out.Add(kAxis == 0 ? Point{b, crossing} : Point{crossing, b});
    if (inside(cur)) out.Add(cur);
  }
}

/// The first column of a border at `x`: one a hair to the right of a pixel centre still takes that pixel.
int32_t FirstColumn(double x) {
  const double up = std::ceil(x);
  return Truncate((x + 1.0) - up < 1e-14 ? up - 1 : up);
}

int32_t LastColumn(double x) {
  const double down = std::floor(x);
  return Truncate((1.0 - x) + down < 1e-14 ? down + 1 : down);
}

/// One border of the polygon, walked down from its top vertex in one direction of the vertex order.
class Chain {
 public:
  Chain(const ClipPolygon& polygon, int top, int direction) : polygon_(polygon), end_(top), direction_(direction) {}

  int End() const { return end_; }
  double EndY() const { return polygon_[end_].y; }
  double StartY() const { return start_.y; }

  /// Moves to the next edge that is not horizontal. False when the walk reaches `stop` on the way.
  bool Advance(int stop) {
    const int n = polygon_.Count();
    for (;;) {
      const int next = (end_ + direction_ + n) % n;
      if (polygon_[next].y - polygon_[end_].y != 0) {
        start_ = polygon_[end_];
        slope_ = (polygon_[next].x - start_.x) / (polygon_[next].y - start_.y);
        end_ = next;
        return true;
      }
      if (next == stop) return false;
      end_ = next;
    }
  }

  double XAt(int64_t row) const { return (row - start_.y) * slope_ + start_.x; }

 private:
  const ClipPolygon& polygon_;
  int end_;
  int direction_;
  Point start_{};
  double slope_ = 0;
};

/// Fills `spans`, of `rows` pairs, for a clipped convex polygon of at least one vertex.
void ScanPolygonRows(const ClipPolygon& polygon, int orientation, int32_t* spans, int32_t rows) {
  const auto top = std::min_element(polygon.begin(), polygon.end(), [](auto& a, auto& b) { return a.y < b.y; });
  const int32_t firstRow = Ceil(top->y);
  if (polygon.Count() == 1) {
    spans[0] = spans[1] = Floor(top->x);
    return;
  }
  // A polygon that lies on one row keeps this.
  spans[0] = Ceil(std::min(polygon[0].x, polygon[1].x));
  spans[1] = Floor(std::max(polygon[0].x, polygon[1].x));

  const int topIndex = static_cast<int>(top - polygon.begin());
  Chain backward(polygon, topIndex, -1), forward(polygon, topIndex, +1);
  int64_t row = firstRow;
  do {
    if (forward.EndY() >= backward.EndY()) {
      if (!backward.Advance(forward.End())) return;
      if (backward.StartY() >= forward.EndY() && !forward.Advance(backward.End())) return;
    } else if (!forward.Advance(backward.End())) {
      return;
    }
    const int64_t rowEnd = Floor(std::min(backward.EndY(), forward.EndY()));
    const Chain& left = orientation == 1 ? backward : forward;
    const Chain& right = orientation == 1 ? forward : backward;
    for (int64_t r = std::max<int64_t>(row, firstRow), last = std::min<int64_t>(rowEnd, int64_t{firstRow} + rows - 1);
         r <= last; ++r) {
      spans[2 * (r - firstRow)] = FirstColumn(left.XAt(r));
      spans[2 * (r - firstRow) + 1] = LastColumn(right.XAt(r));
    }
    row = rowEnd + 1;
  } while (backward.End() != forward.End());
}

}  // namespace

WarpQuad MapBoxCorners(const AffineCoefficients& coefficients, const PixelBox& box) {
  const auto map = [&](int32_t x, int32_t y) { return coefficients.Map({double(x), double(y)}); };
  return {map(box.left, box.top), map(box.right, box.top), map(box.right, box.bottom), map(box.left, box.bottom)};
}

int QuadOrientation(const WarpQuad& quad) {
  int clockwise = 0, counterclockwise = 0;
  for (int i = 0; i < 4; ++i) {
    const double turn = CornerTurn(quad, i);
    if (turn == 0.0) return -5;
    clockwise += turn > 0;
    counterclockwise += turn < 0;
  }
  return clockwise == 4 ? 1 : counterclockwise == 4 ? 0 : -4;
}

ClipPolygon::ClipPolygon(const WarpQuad& quad) {
  for (const Point& p : quad) Add(p);
}

Extent Extent::Of(const ClipPolygon& polygon) {
  Extent extent{polygon[0], polygon[0]};
  for (const Point& p : polygon) {
    extent.min = {std::min(extent.min.x, p.x), std::min(extent.min.y, p.y)};
    extent.max = {std::max(extent.max.x, p.x), std::max(extent.max.y, p.y)};
  }
  return extent;
}

void ClipPolygon::ClipTo(const PixelBox& box) {
  if (count_ < 1) return;
  const Extent extent = Extent::Of(*this);
  if (box.top > extent.max.y || extent.min.y > box.bottom || box.left > extent.max.x || extent.min.x > box.right) {
    count_ = 0;
    return;
  }
  if (box.bottom >= extent.max.y && extent.min.y >= box.top && box.right >= extent.max.x && extent.min.x >= box.left) {
    return;
  }
  ClipPolygon work;
  ClipStage<1, +1>(*this, work, extent.min.y, box.top);
  ClipStage<1, -1>(work, *this, extent.max.y, box.bottom);
  ClipStage<0, +1>(*this, work, extent.min.x, box.left);
  ClipStage<0, -1>(work, *this, extent.max.x, box.right);
  for (int i = 1; i < count_;) {
    if (vertices_[i] == vertices_[i - 1]) {
      std::copy(vertices_.begin() + i + 1, vertices_.begin() + count_, vertices_.begin() + i);
      --count_;
    } else {
      ++i;
    }
  }
}

std::optional<WarpRowSpans> BuildWarpRowSpans(const ClipPolygon& clipped, int orientation, const PixelBox& box) {
  if (clipped.Count() < 1) return std::nullopt;
  const Extent extent = Extent::Of(clipped);
  const int32_t firstRow = Ceil(extent.min.y), lastRow = Floor(extent.max.y);
  if (lastRow < firstRow || Floor(extent.max.x) < Ceil(extent.min.x)) return std::nullopt;
  WarpRowSpans spans{firstRow, lastRow, AllocateVector<int32_t>(2 * int64_t{lastRow - firstRow} + 2)};
  if (!spans.columns) return std::nullopt;
  ScanPolygonRows(clipped, orientation, spans.columns.get(), spans.Rows());
  // Rounding in the clipped vertices can carry a border a hair past the box; the spans keep inside it.
  for (int32_t row = 0; row < spans.Rows(); ++row) {
    int32_t* span = &spans.columns[2 * row];
    span[0] = std::max(span[0], box.left);
    span[1] = std::min(span[1], box.right);
  }
  return spans;
}

std::optional<WarpRowSpans> BuildWarpRowSpans(const WarpQuad& quad, int orientation, const PixelBox& box) {
  ClipPolygon polygon(quad);
  polygon.ClipTo(box);
  return BuildWarpRowSpans(polygon, orientation, box);
}

}  // namespace drevo::rotate
