/*
 * Turns one direction of a resize request into tables: for each destination pixel, the source
 * index where its taps are anchored and the weights or fraction for them. The constructor
 * allocates what the method needs, and Fill, which writes through those tables, may run only if
 * that succeeded.
 */
#include "primitives/image/resize/axis.h"

#include <algorithm>

#include "primitives/image/resize/lanczos_weights.h"
#include "primitives/image/resize/request.h"

namespace drevo::resize {
namespace {

/// Nearest divides the rectangle into equal cells; the other methods put its first and last pixels on the first and the
/// last position.
double StepOf(const Axis& axis, ResizeMethod method) {
  if (!axis.factorIsScale) return axis.factor;
  if (method == ResizeMethod::kNearest) return 1 / axis.factor;
  const double scaled = axis.rectExtent * axis.factor;
  // Extent 5 scaled by 2 gives the step 4/9, so the tenth position is 4, the last pixel. With a
  // single destination pixel the divisor would be zero.
  return scaled > 1 ? (axis.rectExtent - 1) / (scaled - 1) : 0;
}

/// The index nearest to `index` whose taps all lie inside the image. Lanczos has its own way with the edges.
int32_t IndexWithTapsInside(ResizeMethod method, int32_t index, int32_t lastIndex) {
  // Linear reads index and index + 1, cubic index - 1 to index + 2. The clamp therefore needs an
  // image of at least four pixels.
  if (method == ResizeMethod::kLinear) return std::min(index, lastIndex - 1);
  if (method == ResizeMethod::kCubic) return std::clamp(index, 1, lastIndex - 2);
  return index;
}

}  // namespace

int32_t SteppedExtent(const Axis& axis, ResizeMethod method, int32_t room) {
  const int32_t onLastPixel = method == ResizeMethod::kNearest ? 0 : 1;
  // Extent 10 at distance 3 gives positions 0, 3, 6 and 9, but only three nearest cells. Taking
  // the minimum before the cast keeps a huge quotient out of int32_t.
  const double steps = (axis.rectExtent - onLastPixel) / axis.factor + kEpsilon;
  return std::max(1, static_cast<int32_t>(std::min<double>(steps, room - onLastPixel)) + onLastPixel);
}

AxisTables::AxisTables(ResizeMethod method, ElementType type, int32_t count) : method_(method), count_(count) {
  const auto allocate = [&]<typename T>(AlignedVector<T>& table, int64_t perPosition) {
    if (allocated_) table = AllocateVector<T>(perPosition * count);
    // After one failure later tables stay null, so the flag cannot become true again.
    allocated_ = table != nullptr;
  };
  allocate(index_, 1);
  if (method == ResizeMethod::kLinear && type != ElementType::k32f) {
    allocate(q14Weights_, 2);
  } else if (method != ResizeMethod::kNearest) {
    allocate(fractions_, 1);
  }
  if (method == ResizeMethod::kLanczos) allocate(lanczosWeights_, kLanczosTaps);
}

AxisTable AxisTables::Fill(const Axis& axis) {
  const double step = StepOf(axis, method_);
  // Nearest samples the middle of its cell: at scale 2 the positions are 0.25, 0.75, 1.25.
  double position = (method_ == ResizeMethod::kNearest ? 0.5 * step : 0) + axis.shift;
  for (int32_t i = 0; i < count_; ++i, position += step) {
    const bool inside = position >= -kEpsilon && position + kEpsilon < axis.rectExtent;
    const auto whole = static_cast<int32_t>(std::clamp<double>(position + kEpsilon, 0, axis.rectExtent - 1));
    const int32_t index = axis.rectStart + whole;
    index_[i] = IndexWithTapsInside(method_, index, axis.imageExtent - 1);

    const bool movedOffLastPixel = index == axis.imageExtent - 1 && index != index_[i];
    // The fraction counts from the moved index, so cubic may get -0.7 at position 0.3. On the last
    // of ten pixels linear uses index 8 and fraction 1, even at position 9.3.
    SetFraction(i, (inside && !movedOffLastPixel ? position : whole) - (index_[i] - axis.rectStart));
  }
  if (!lanczosWeights_) return {index_.get(), fractions_.get(), q14Weights_.get()};
  ComputeLanczosWeights({fractions_.get(), static_cast<size_t>(count_)}, lanczosWeights_.get());
  return {index_.get(), lanczosWeights_.get()};
}

void AxisTables::SetFraction(size_t i, double fraction) {
  if (fractions_) fractions_[i] = static_cast<float>(fraction);
  if (!q14Weights_) return;
  const auto second = static_cast<int16_t>(fraction * kQ14One + kEpsilon);
  // Subtracting, not rounding separately, makes each pair add up to exactly kQ14One.
  q14Weights_[2 * i] = static_cast<int16_t>(kQ14One - second);
  q14Weights_[2 * i + 1] = second;
}

}  // namespace drevo::resize
