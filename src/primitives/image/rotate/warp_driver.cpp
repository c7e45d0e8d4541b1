/*
 * Each driver settles the arguments first, maps the source region into the destination, turns the
 * mapped outline into row spans, and only then lets FillSpans write pixels. The mapped outline
 * decides which pixels are written, while the inverse mapping decides where each one samples the
 * source. All three share CheckWarp and FillSpans, and the order of their early returns decides
 * which status wins when several apply. Edge smoothing, where it is done, comes last because it
 * reads pixels that the spans have just filled.
 */
#include "primitives/image/rotate/warp_driver.h"

#include <algorithm>
#include <cmath>

#include "primitives/image/rotate/affine.h"
#include "primitives/image/rotate/smooth_edges.h"
#include "primitives/image/rotate/warp_kernels.h"

namespace drevo::rotate {
namespace {

struct Interpolation {
  InterpolationMode mode;
  bool smoothEdges;
};

/// The checks that open every warp.
SimdStatus CheckWarp(const Request& request, int32_t interpolation, Interpolation& parsed) {
  if (const SimdStatus status = CheckImages(request); status != SimdStatus::kOk) return status;
  // Only the sign bit is masked off, so any other stray bit leaves a value that matches no mode
  // and is refused.
  const int32_t mode = interpolation & INT32_MAX;
  if (mode != kInterpolationNearest && mode != kInterpolationLinear && mode != kInterpolationCubic) {
    return SimdStatus::kBadInterpolation;
  }
  if (HasNullPlane(request)) return SimdStatus::kNullPointer;
  parsed = {InterpolationMode{mode}, (interpolation & kInterpolationSmoothEdges) != 0};
  return SimdStatus::kOk;
}

/// Cubic needs four taps each way, and linear two.
InterpolationMode ModeFor(const ImageSize& size, InterpolationMode mode, bool thinMeansNearest) {
  // A side of one pixel has no second tap. WarpAffineDriver passes false because it turns down
  // such regions itself before the mode is used.
  if (thinMeansNearest && (size.width == 1 || size.height == 1)) return kInterpolationNearest;
  // The kernels hold the first cubic tap at or below the last index minus 3. With a width of 3
  // that would be 2 - 3 = -1, a column outside the image.
  if (mode == kInterpolationCubic && (size.width < 4 || size.height < 4)) return kInterpolationLinear;
  return mode;
}

// Finite coefficients can still overflow once multiplied by the corner positions, so the mapped
// corners are tested themselves.
bool IsFinite(const WarpQuad& quad) {
  for (const Point& p : quad) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
  return true;
}

/// Fills the spans with the kernel of `mode`, sampling at `inverse`.
SimdStatus FillSpans(const Request& request, const WarpRowSpans& spans, const WarpInverseCoefficients& inverse,
                     InterpolationMode mode) {
  // Read once, so that the scratch decision here and the kernel table below cannot disagree.
  const WarpArithmetic arithmetic = CurrentWarpArithmetic();
  AlignedVector<float> scratch;
  if (arithmetic != WarpArithmetic::kGeneric && mode == kInterpolationCubic) {
    // One float for x and one for y per destination column. A failed allocation returns before any
    // pixel is touched.
    scratch = AllocateVector<float>(2 * int64_t{request.dstRect.width});
    if (!scratch) return SimdStatus::kNothingWarped;
  }
  WarpJob job{.src = SourceOf(request),
              .dst = DestinationOf(request),
              .firstRow = spans.firstRow,
              .lastRow = spans.lastRow,
              .spans = spans.columns.get(),
              .inverse = inverse,
              .srcMaxX = request.srcSize.width - 1,
              .srcMaxY = request.srcSize.height - 1,
              .scratch = scratch.get()};
  // The kernels count destination rows from firstRow, so the planes move down to it. The source
  // stays at the origin of the whole image.
  for (int plane = 0; plane < request.code.Planes(); ++plane) job.dst.planes[plane] += spans.firstRow * job.dst.step;

  const WarpKernels& kernels = WarpKernelsOf(arithmetic)[request.code.Index()];
  (mode == kInterpolationNearest  ? kernels.nearest
   : mode == kInterpolationLinear ? kernels.linear
                                  : kernels.cubic)(job);
  return SimdStatus::kOk;
}

}  // namespace

SimdStatus WarpAffineDriver(const Request& request, const WarpForwardCoefficients& forward, int32_t interpolation) {
  Interpolation parsed;
  if (const SimdStatus status = CheckWarp(request, interpolation, parsed); status != SimdStatus::kOk) return status;
  if (IsSingular(forward)) return SimdStatus::kSingularTransform;
  const InterpolationMode mode = ModeFor(request.srcSize, parsed.mode, false);
  const std::optional<ImageRect> rect = ClippedSourceRect(request);
  if (!rect) return SimdStatus::kRoiOutsideImage;
  if (rect->width <= 1 || rect->height <= 1) return SimdStatus::kWarpRoiTooSmall;

  const PixelBox srcBox = PixelBox::Of(*rect);
  const WarpQuad quad = MapBoxCorners(forward, srcBox);
  if (!IsFinite(quad)) return SimdStatus::kNothingWarped;
  // Rounding can flatten the mapped corners even when the coefficients passed the test above.
  if (!IsConvex(QuadOrientation(quad))) return SimdStatus::kSingularTransform;
  // Sends the mapped corners back onto the rectangle's own, whatever the rounding of the forward mapping.
  const AffineFit inverse = AffineFromBoxAndQuad(srcBox, {quad[0], quad[1], quad[2]}, true);
  const PixelBox dstBox = PixelBox::Of(request.dstRect);
  const std::optional<WarpRowSpans> spans = BuildWarpRowSpans(quad, inverse.orientation, dstBox);
  if (!spans) return SimdStatus::kNothingWarped;
  if (const SimdStatus status = FillSpans(request, *spans, inverse.coefficients, mode); status != SimdStatus::kOk) {
    return status;
  }
  if (parsed.smoothEdges) SmoothWarpEdges(DestinationOf(request), request.code, quad, dstBox, inverse.orientation);
  return SimdStatus::kOk;
}

SimdStatus WarpQuadToQuadDriver(const Request& request, const WarpQuad& srcQuad, const WarpQuad& dstQuad,
                                int32_t interpolation) {
  Interpolation parsed;
  if (const SimdStatus status = CheckWarp(request, interpolation, parsed); status != SimdStatus::kOk) return status;
  if (!IsConvex(QuadOrientation(srcQuad)) || !IsConvex(QuadOrientation(dstQuad))) return SimdStatus::kBadQuad;

  const PointTriple srcPoints{srcQuad[0], srcQuad[1], srcQuad[2]}, dstPoints{dstQuad[0], dstQuad[1], dstQuad[2]};
  // The first argument is the triangle mapped to and the second the one mapped from; the inverse
  // below swaps them.
  const AffineFit forward = AffineFromTriangles(dstPoints, srcPoints);
  const auto& f = forward.coefficients.k;
  const Point corner = {(f[2] + f[0] * srcQuad[3].x) + f[1] * srcQuad[3].y,
                        (f[5] + f[3] * srcQuad[3].x) + f[4] * srcQuad[3].y};
  // The tolerance is relative: for a mapped 1000, a given 1000.00000005 is off by 5e-11 and
  // agrees, while 1000.0000002 is off by 2e-10 and does not. A mapped value of practically zero
  // cannot be divided by, so there the given value itself must be within 1e-10. A NaN fails the
  // comparison and counts as a mismatch.
  const auto agrees = [](double mapped, double given) {
    const double error = std::abs(mapped) <= 1e-200 ? std::abs(given) : std::abs((mapped - given) / mapped);
    return error <= 1e-10;
  };
  const bool mismatch = !agrees(corner.x, dstQuad[3].x) || !agrees(corner.y, dstQuad[3].y);

  const InterpolationMode mode = ModeFor(request.srcSize, parsed.mode, true);
  const std::optional<ImageRect> rect = ClippedSourceRect(request);
  if (!rect) return SimdStatus::kRoiOutsideImage;
  const PixelBox srcBox = PixelBox::Of(*rect), dstBox = PixelBox::Of(request.dstRect);
  const bool inside = std::all_of(srcQuad.begin(), srcQuad.end(), [&](const Point& p) {
    return srcBox.left <= p.x && p.x <= srcBox.right && srcBox.top <= p.y && p.y <= srcBox.bottom;
  });
  const AffineFit inverse = AffineFromTriangles(srcPoints, dstPoints);
  // With the mapped fourth corner, the outline matches the mapping used for sampling even when the
  // caller's corner does not.
  const WarpQuad effective{dstQuad[0], dstQuad[1], dstQuad[2], corner};

  std::optional<WarpRowSpans> spans;
  if (inside) {
    spans = BuildWarpRowSpans(effective, inverse.orientation, dstBox);
  } else {
    // Part of the quad lies outside the source rectangle, so it is cut there first and the
    // remaining vertices are mapped. Filling the whole mapped quad would sample beyond the
    // rectangle.
    ClipPolygon region(srcQuad);
    region.ClipTo(srcBox);
    ClipPolygon mapped;
    for (const Point& p : region) mapped.Add(forward.coefficients.Map(p));
    mapped.ClipTo(dstBox);
    spans = BuildWarpRowSpans(mapped, inverse.orientation, dstBox);
  }
  if (!spans) return SimdStatus::kNothingWarped;
  if (const SimdStatus status = FillSpans(request, *spans, inverse.coefficients, mode); status != SimdStatus::kOk) {
    return status;
  }
  // A clipped region may no longer have four corners, and the smoothing takes a quad, so it is
  // left out then.
  if (parsed.smoothEdges && inside) {
    SmoothWarpEdges(DestinationOf(request), request.code, effective, dstBox, inverse.orientation);
  }
  // Reported only after the warp is done; every earlier failure takes precedence.
  return mismatch ? SimdStatus::kWarpQuadMismatch : SimdStatus::kOk;
}

SimdStatus WarpAffineInverseDriver(const Request& request, const WarpInverseCoefficients& inverse,
                                   int32_t interpolation) {
  Interpolation parsed;
  if (const SimdStatus status = CheckWarp(request, interpolation, parsed); status != SimdStatus::kOk) return status;
  const auto& c = inverse.k;
  const bool finite = std::all_of(c.begin(), c.end(), [](double value) { return std::isfinite(value); });
  if (!finite || IsSingular(inverse)) return SimdStatus::kSingularTransform;
  const InterpolationMode mode = ModeFor(request.srcSize, parsed.mode, true);
  const std::optional<ImageRect> rect = ClippedSourceRect(request);
  if (!rect) return SimdStatus::kRoiOutsideImage;

  // Inverts the 2 x 3 matrix through its determinant p - q. For c = {2, 0, 4, 0, 2, 6}, r is 0.25
  // and f is {0.5, 0, -2, 0, 0.5, -3}, which sends source (4, 6) to destination (0, 0).
  const double p = c[0] * c[4], q = c[1] * c[3];
  const double r = 1.0 / (p - q);
  const std::array<double, 6> f{c[4] * r,       (0 - c[1]) * r, (c[1] * c[5] - c[4] * c[2]) * r,
                                (0 - c[3]) * r, c[0] * r,       (c[3] * c[2] - c[0] * c[5]) * r};
  const PixelBox box = PixelBox::Of(*rect);
  const double left = box.left, top = box.top, right = box.right, bottom = box.bottom;
  // Corners run left-top, right-top, right-bottom, left-bottom. Regrouping these sums can change
  // their last bits, and with them the pixels at the border of a span.
  const WarpQuad quad{Point{(f[0] * left + f[2]) + f[1] * top, (f[3] * left + f[5]) + f[4] * top},
                      Point{(f[1] * top + f[2]) + f[0] * right, (f[4] * top + f[5]) + f[3] * right},
                      Point{(f[0] * right + f[2]) + f[1] * bottom, (f[3] * right + f[5]) + f[4] * bottom},
                      Point{(f[0] * left + f[2]) + f[1] * bottom, (f[3] * left + f[5]) + f[4] * bottom}};
  if (!IsConvex(QuadOrientation(quad))) return SimdStatus::kSingularTransform;
  const auto& [p0, p1, p2, p3] = quad;
  // The sign of the cross product of the edges p2-p3 and p3-p0. The identity on a unit box gives
  // (0 - 1) * (0 - 1) - 0 = 1, hence 1; a mirrored mapping gives 0.
  const int orientation = (p3.x - p2.x) * (p0.y - p3.y) - (p0.x - p3.x) * (p3.y - p2.y) > 0;

  const std::optional<WarpRowSpans> spans = BuildWarpRowSpans(quad, orientation, PixelBox::Of(request.dstRect));
  if (!spans) return SimdStatus::kNothingWarped;
  // Sampling uses the caller's coefficients as given; f serves only to find the outline, so its
  // rounding never shifts a sample.
  return FillSpans(request, *spans, inverse, mode);
}

}  // namespace drevo::rotate
