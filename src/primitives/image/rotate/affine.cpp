/*
 * Solves for the six coefficients of an affine mapping from the edges between three points, then
 * finds each translation by substituting one known pair. Coefficients 0 to 2 give x and 3 to 5
 * give y.
 */
#include "primitives/image/rotate/affine.h"

#include <cmath>

namespace drevo::rotate {

AffineFit AffineFromTriangles(const PointTriple& targets, const PointTriple& bases) {
  const auto [s0, t0] = bases[0];
  const auto [s1, t1] = bases[1];
  const auto [s2, t2] = bases[2];
  const auto [X0, Y0] = targets[0];
  const auto [X1, Y1] = targets[1];
  const auto [X2, Y2] = targets[2];
  const double e1x = s1 - s0, e1y = t1 - t0, e2x = s2 - s1, e2y = t2 - t1;
  // The divisor is the cross product of two base edges; its sign is the orientation.
  const double r = 1.0 / (e1x * e2y - e1y * e2x);
  AffineFit fit{{}, r > 0};
  auto& k = fit.coefficients.k;
  k[0] = ((X1 - X0) * e2y - (X2 - X1) * e1y) * r;
  k[1] = ((X2 - X1) * e1x - (X1 - X0) * e2x) * r;
  k[2] = (X2 - k[0] * s2) - k[1] * t2;
  k[3] = ((Y1 - Y0) * e2y - (Y2 - Y1) * e1y) * r;
  k[4] = ((Y2 - Y1) * e1x - (Y1 - Y0) * e2x) * r;
  k[5] = (Y2 - k[3] * s2) - k[4] * t2;
  return fit;
}

AffineFit AffineFromBoxAndQuad(const PixelBox& box, const PointTriple& points, bool toBox) {
  const double width = box.right - box.left, height = box.bottom - box.top;
  const double left = box.left, top = box.top;
  const auto [x0, y0] = points[0];
  const double px = points[1].x - x0, py = points[1].y - y0;
  const double qx = points[2].x - points[1].x, qy = points[2].y - points[1].y;
  const double det = px * qy - qx * py;
  AffineFit fit{};
  auto& k = fit.coefficients.k;
  if (!toBox) {
    // The box edges are (width, 0) and (0, height), so no general inverse is needed, but neither
    // size may be 0.
    k[0] = px * (1.0 / width), k[1] = qx * (1.0 / height), k[2] = (x0 - k[0] * left) - k[1] * top;
    k[3] = py * (1.0 / width), k[4] = qy * (1.0 / height), k[5] = (y0 - k[3] * left) - k[4] * top;
    fit.orientation = det > 0;
    return fit;
  }
  const double r = 1.0 / det, kx = r * width, ky = r * height;
  // `0 - qx` yields +0 for a `qx` of 0, where `-qx` would yield -0.
  k[0] = kx * qy, k[1] = kx * (0 - qx), k[2] = (left - k[0] * x0) - k[1] * y0;
  k[3] = ky * (0 - py), k[4] = ky * px, k[5] = (top - k[3] * x0) - k[4] * y0;
  fit.orientation = r > 0;
  return fit;
}

bool IsSingular(const AffineCoefficients& coefficients) {
  const auto& k = coefficients.k;
  for (double value : k) {
    if (std::isnan(value)) return true;
  }
  // An infinite translation does not count as singular.
  for (double value : {k[0], k[1], k[3], k[4]}) {
    if (std::isinf(value)) return true;
  }
  const double p = k[0] * k[4], q = k[1] * k[3];
  // The first branch avoids dividing by a vanishing `p`. A quarter turn has p = 0 and q = -1, so
  // it is invertible; the matrix 2, 4, 1, 2 has p = q = 4 and is singular.
  return std::abs(p) <= 1e-200 ? std::abs(q) <= 1e-10 : std::abs((p - q) / p) <= 1e-10;
}

}  // namespace drevo::rotate
