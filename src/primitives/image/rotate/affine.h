// Affine mappings fixed by three pairs of points, and the test that a mapping can be inverted.
#pragma once

#include "primitives/image/rotate/geometry.h"

namespace drevo::rotate {

/// Coefficients and whether the points they were built from turn clockwise on screen (rows growing downward).
struct AffineFit {
  AffineCoefficients coefficients;
  int orientation;
};

using PointTriple = std::array<Point, 3>;

/// Sends `bases[i]` onto `targets[i]`. Collinear bases give coefficients that are not finite.
AffineFit AffineFromTriangles(const PointTriple& targets, const PointTriple& bases);

/// Between the corners (left, top), (right, top), (right, bottom) of `box` and `points`: from the points onto the
/// corners when `toBox`, otherwise the other way.
AffineFit AffineFromBoxAndQuad(const PixelBox& box, const PointTriple& points, bool toBox);

/// Whether the determinant is negligible against the product of the diagonal. Coefficients that are not numbers, or an
/// infinite matrix, count as singular too.
bool IsSingular(const AffineCoefficients& coefficients);

}  // namespace drevo::rotate
