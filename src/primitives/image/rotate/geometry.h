// Which destination pixels a warp writes: the image of a source rectangle, clipped to the destination rectangle and cut
// into one span of columns for each row. Pixel (x, y) is the point (x, y), and it is written when that point lies in
// the clipped polygon, borders included.
#pragma once

#include <array>
#include <cmath>
#include <optional>

#include "primitives/image/rotate/convert.h"
#include "primitives/image/rotate/request.h"
#include "primitives/vector/aligned_memory.h"

namespace drevo::rotate {

struct Point {
  double x;
  double y;

  friend bool operator==(const Point&, const Point&) = default;
};

/// (x, y) goes to (k[0] x + k[1] y + k[2], k[3] x + k[4] y + k[5]). Forward coefficients send source positions to the
/// destination; the kernels sample with the inverse ones.
struct AffineCoefficients {
  std::array<double, 6> k;

  Point Map(Point at) const { return {(k[0] * at.x + k[1] * at.y) + k[2], (k[3] * at.x + k[4] * at.y) + k[5]}; }
};
using WarpForwardCoefficients = AffineCoefficients;
using WarpInverseCoefficients = AffineCoefficients;

/// The images of a box's corners (left, top), (right, top), (right, bottom), (left, bottom), in that order.
using WarpQuad = std::array<Point, 4>;

WarpQuad MapBoxCorners(const AffineCoefficients& coefficients, const PixelBox& box);

/// 1 when all four corners turn clockwise on screen (rows growing downward), 0 when all turn counterclockwise, -4 when
/// they disagree and -5 when one is degenerate.
int QuadOrientation(const WarpQuad& quad);
inline bool IsConvex(int orientation) { return orientation >= 0; }

/// A convex polygon whose vertices keep the turning sense of the quad it was clipped from. A quad clipped to one box
/// has at most 8 vertices; clipped to a second box, as the quad-to-quad warp does, at most 12.
class ClipPolygon {
 public:
  static constexpr int kCapacity = 16;

  ClipPolygon() = default;
  explicit ClipPolygon(const WarpQuad& quad);

  int Count() const { return count_; }
  const Point& operator[](int i) const { return vertices_[i]; }
  Point& operator[](int i) { return vertices_[i]; }
  const Point* begin() const { return vertices_.data(); }
  const Point* end() const { return vertices_.data() + count_; }

  /// Dropped beyond the capacity, which a convex polygon never reaches.
  void Add(Point vertex) {
    if (count_ < kCapacity) vertices_[count_++] = vertex;
  }
  void Clear() { count_ = 0; }

  /// The part inside `box`. Vertices that repeat their predecessor are dropped.
  void ClipTo(const PixelBox& box);

 private:
  std::array<Point, kCapacity> vertices_{};
  int count_ = 0;
};

/// The smallest and largest coordinates of a polygon's vertices.
struct Extent {
  Point min;
  Point max;

  static Extent Of(const ClipPolygon& polygon);
};

/// One span of destination columns, both included, for each destination row from firstRow to lastRow. A span whose
/// first column lies beyond its last is an empty row. Every span lies inside the box that the polygon was clipped to.
struct WarpRowSpans {
  int32_t firstRow;
  int32_t lastRow;
  AlignedVector<int32_t> columns;

  int32_t Rows() const { return lastRow - firstRow + 1; }
};

/// Nothing when the clipped polygon holds no whole row or column, or when memory is short. `orientation` is 1 when
/// the polygon turns clockwise on screen.
std::optional<WarpRowSpans> BuildWarpRowSpans(const ClipPolygon& clipped, int orientation, const PixelBox& box);
std::optional<WarpRowSpans> BuildWarpRowSpans(const WarpQuad& quad, int orientation, const PixelBox& box);

/// Whole numbers, in the int32 range, of coordinates that lie inside a box.
inline int32_t Ceil(double value) { return Truncate(std::ceil(value)); }
inline int32_t Floor(double value) { return Truncate(std::floor(value)); }

}  // namespace drevo::rotate
