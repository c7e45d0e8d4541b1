// The three affine warps. Each checks its arguments, finds the destination pixels that the mapped source region covers
// and fills them with one kernel. They answer, in this order: kNullPointer; kBadSize; kBadInterpolation; kNullPointer
// for a plane; then as each says. Nothing is written unless the answer is kOk (or, for the quad warp,
// kWarpQuadMismatch).
#pragma once

#include "primitives/image/rotate/geometry.h"
#include "primitives/image/rotate/rotate.h"

namespace drevo::rotate {

/// The warp of the whole source rectangle, clipped to the image, by a mapping from the source to the destination.
/// Then kSingularTransform for a mapping that cannot be inverted or is no number; kRoiOutsideImage when the rectangle
/// starts outside the image; kWarpRoiTooSmall when less than 2 x 2 pixels of it are left; kNothingWarped when it covers
/// no whole destination row or column, or lies at infinity, or memory is short.
SimdStatus WarpAffineDriver(const Request& request, const WarpForwardCoefficients& forward, int32_t interpolation);

/// The warp of the part of the source rectangle inside `srcQuad` onto `dstQuad`, by the mapping that the first three
/// corners of each fix. Then kBadQuad for a quad that is not convex; kRoiOutsideImage; kNothingWarped. Answers
/// kWarpQuadMismatch when the fourth corner of `dstQuad` is not where the mapping puts that of `srcQuad`: the warp
/// then uses the mapped corner.
SimdStatus WarpQuadToQuadDriver(const Request& request, const WarpQuad& srcQuad, const WarpQuad& dstQuad,
                                int32_t interpolation);

/// The warp of the source rectangle by a mapping from destination positions to source positions. Then
/// kSingularTransform; kRoiOutsideImage; kNothingWarped. There is no edge smoothing.
SimdStatus WarpAffineInverseDriver(const Request& request, const WarpInverseCoefficients& inverse,
                                   int32_t interpolation);

}  // namespace drevo::rotate
