/*
 * Rotates either by copying whole pixels or by a general warp. RotateImageDriver reduces the angle
 * and asks whether it is a quarter turn and whether the shifts are whole; only when both hold does
 * TurnExactly check, clip and copy, and everything else becomes affine coefficients for
 * WarpAffineDriver.
 */
#include "primitives/image/rotate/rotate_driver.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "primitives/image/rotate/convert.h"
#include "primitives/image/rotate/turn_kernels.h"
#include "primitives/image/rotate/warp_driver.h"

namespace drevo::rotate {
namespace {

/// A turn by 90, 180 or 270 degrees.
struct ExactTurn {
  int cos;
  int sin;
};

// Wide enough for negated int32 coordinates plus a shift of up to 2^40 either way.
struct Position {
  int64_t x;
  int64_t y;
};

// Rows grow downward, so a turn by 90 degrees, {0, 1}, sends (3, 1) to (1, -3).
Position Turned(Position at, ExactTurn turn) {
  return {at.x * turn.cos + at.y * turn.sin, at.y * turn.cos - at.x * turn.sin};
}

/// To 0 up to 360 degrees.
double ReduceAngle(double angle) {
  // Truncation leaves the rest with the sign of the angle: 450 gives 90 at once, while -90 stays
  // -90 and becomes 270 below.
  const double rest = angle - Truncate(angle / 360) * 360.0;
  return rest < 0 ? rest + 360 : rest;
}

std::optional<ExactTurn> AsExactTurn(double reducedAngle) {
  // Compared exactly, so an angle a hair off 90 is warped. So is 0, which has no entry here.
  if (reducedAngle == 90) return ExactTurn{0, 1};
  if (reducedAngle == 180) return ExactTurn{-1, 0};
  if (reducedAngle == 270) return ExactTurn{0, -1};
  return std::nullopt;
}

std::optional<Position> AsWholeShift(double x, double y) {
  // Beyond every image, and far from overflowing.
  constexpr double kFarthest = int64_t{1} << 40;
  // Clamped before the cast, which is undefined for a double outside int64. Infinities pass the
  // test for whole numbers and end up here; a NaN fails it.
  const auto bounded = [=](double shift) { return static_cast<int64_t>(std::clamp(shift, -kFarthest, kFarthest)); };
  if (std::floor(x) != x || std::floor(y) != y) return std::nullopt;
  return Position{bounded(x), bounded(y)};
}

/// The pixels of `bounds` on which pixels of `source` land.
std::optional<PixelBox> CoveredBox(const PixelBox& source, ExactTurn turn, Position shift, const PixelBox& bounds) {
  // Two opposite corners are enough, since a quarter turn maps a box to a box. Columns 0 to 3 and
  // rows 0 to 1, turned by 90 with shift (0, 3), cover columns 0 to 1 and rows 0 to 3.
  const Position a = Turned({source.left, source.top}, turn);
  const Position b = Turned({source.right, source.bottom}, turn);
  const int64_t left = std::max<int64_t>(std::min(a.x, b.x) + shift.x, bounds.left);
  const int64_t top = std::max<int64_t>(std::min(a.y, b.y) + shift.y, bounds.top);
  const int64_t right = std::min<int64_t>(std::max(a.x, b.x) + shift.x, bounds.right);
  const int64_t bottom = std::min<int64_t>(std::max(a.y, b.y) + shift.y, bounds.bottom);
  if (left > right || top > bottom) return std::nullopt;
  return PixelBox{Saturate<int32_t>(left), Saturate<int32_t>(top), Saturate<int32_t>(right), Saturate<int32_t>(bottom)};
}

void CopyTurned(const Request& request, ExactTurn turn, Position shift, const PixelBox& box) {
  const PixelLayoutCode code = request.code;
  const Image<const uint8_t> src = SourceOf(request);
  const Image<uint8_t> dst = DestinationOf(request);
  const QuarterTurnKernels& kernels = kQuarterTurnKernelTable[code.Index()];

  // A turn to the left fills the destination from its lowest row up; the others read the source upwards instead.
  const bool fillsUpwards = turn.sin > 0;
  const Position to{box.left, fillsUpwards ? box.bottom : box.top};
  // The inverse turn, with the sine negated, finds the source pixel that lands on `to`. At 90
  // degrees a step right in the destination is a step down in the source, and a step up is a step
  // right.
  const Position from = Turned({to.x - shift.x, to.y - shift.y}, {turn.cos, -turn.sin});
  for (int plane = 0; plane < code.Planes(); ++plane) {
    const TurnRegion region{.src = src.At(code, plane, from.x, from.y),
                            .srcStep = fillsUpwards ? src.step : -src.step,
                            .dst = dst.At(code, plane, to.x, to.y),
                            .dstStep = fillsUpwards ? -dst.step : dst.step,
                            .size = {box.right - box.left + 1, box.bottom - box.top + 1}};
    (turn.sin == 0 ? kernels.reverse : kernels.transpose)(region);
  }
}

SimdStatus TurnExactly(const Request& request, ExactTurn turn, Position shift) {
  if (const SimdStatus status = CheckImages(request); status != SimdStatus::kOk) return status;
  // Has to follow CheckImages, because it reads the plane arrays through the image pointers.
  if (HasNullPlane(request)) return SimdStatus::kNullPointer;
  const std::optional<ImageRect> rect = ClippedSourceRect(request);
  if (!rect) return SimdStatus::kRoiOutsideImage;
  const std::optional<PixelBox> box = CoveredBox(PixelBox::Of(*rect), turn, shift, PixelBox::Of(request.dstRect));
  if (!box) return SimdStatus::kRoiOutsideImage;

  CopyTurned(request, turn, shift, *box);
  return SimdStatus::kOk;
}

/// A quarter turn keeps its exact sines and cosines also when the shifts are not whole.
WarpForwardCoefficients TurnCoefficients(double degrees, std::optional<ExactTurn> turn, double xShift, double yShift) {
  // std::cos of a rounded pi / 2 is about 6e-17 instead of 0, which would tilt the edges slightly.
  double cos = turn ? turn->cos : 0, sin = turn ? turn->sin : 0;
  if (!turn) {
    const double radians = (degrees / 180.0) * std::numbers::pi;
    cos = std::cos(radians), sin = std::sin(radians);
  }
  // Subtracting from 0.0 gives +0 for a zero sine, where a plain minus would give -0.
  return {{cos, sin, xShift, 0.0 - sin, cos, yShift}};
}

}  // namespace

SimdStatus RotateImageDriver(Request request, double angle, double xShift, double yShift, int32_t interpolation) {
  const double degrees = ReduceAngle(angle);
  const std::optional<ExactTurn> turn = AsExactTurn(degrees);
  const std::optional<Position> shift = AsWholeShift(xShift, yShift);
  if (turn && shift) return TurnExactly(request, *turn, *shift);
  return WarpAffineDriver(request, TurnCoefficients(degrees, turn, xShift, yShift), interpolation);
}

}  // namespace drevo::rotate
