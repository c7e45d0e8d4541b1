// Shrinks by area averaging: the rows of a destination pixel are added into one row of column sums, its columns are
// added up from those, and one multiplication turns the total into a mean.
#include <algorithm>
#include <cmath>
#include <limits>

#include "primitives/image/resize/request.h"
#include "primitives/image/resize/row_sums.h"
#include "primitives/image/resize/run_sum.h"
#include "primitives/vector/aligned_memory.h"

namespace drevo::resize {
namespace {

/// The source columns, or rows, of one destination pixel: `count` whole ones from `first` on, and a share of the one
/// before and of the one after. A share of 0 is not read.
struct Span {
  // Counted from the rectangle's edge. The lead share belongs to position `first - 1`, the tail
  // share to `End()`.
  int32_t first;
  int32_t count;
  double lead;
  double tail;

  int32_t End() const { return first + count; }
};

// Factor 0.5 gives 2 and counts as whole; 0.4 gives 2.5 and does not. A reciprocal less than
// kEpsilon above a whole number still counts as whole.
bool CoversWholePixels(double factor) { return 1 / factor - std::floor(1 / factor) < kEpsilon; }

/// The spans of `count` destination pixels, cut to the rectangle's `extent`. Null when memory is short.
AlignedVector<Span> MakeSpans(int32_t count, double factor, int32_t extent) {
  AlignedVector<Span> spans = AllocateVector<Span>(count);
  const double length = 1 / factor;
  const bool hasShares = !CoversWholePixels(factor);
  double first = 0;
  double taken = 0;
  // With factor 0.4 each span is 2.5 long. Pixel 0 takes columns 0 and 1 and half of 2; pixel 1
  // takes the other half of 2, then 3 and 4. Nothing of column 5 is taken yet, so pixel 2 has a
  // lead of 1 on it, then column 6 and half of 7.
  for (int32_t i = 0; spans && i < count; ++i) {
    const bool hasLead = hasShares && i > 0;
    const double lead = hasLead ? 1 - taken : 0;
    const double whole = std::floor(hasLead ? length - lead + kEpsilon : length);
    taken = (length - lead) - whole;
    const bool hasTail = hasShares && (i == 0 || taken > kEpsilon) && first + whole < extent;

    const auto cut = [=](double position) { return static_cast<int32_t>(std::min<double>(position, extent)); };
    // Cutting keeps spans inside the rectangle. A lead is dropped once `first` passes the extent,
    // since the position before it would then lie outside too.
    spans[i] = {cut(first), cut(first + whole) - cut(first), first <= extent ? lead : 0, hasTail ? taken : 0};
    // Adding `hasShares` steps over the shared pixel, which the next span reaches through its
    // lead.
    first += whole + hasShares;
  }
  return spans;
}

float Share(double value, double share) { return static_cast<float>(value * share); }

template <typename Sample>
Sample ToSample(double mean) {
  if constexpr (std::is_same_v<Sample, float>) return static_cast<float>(mean);
  // Adding 0.5 before truncation rounds halves up: 2.5 becomes 3. The minimum keeps a mean near
  // the top from overflowing the type.
  return static_cast<Sample>(std::min<double>(mean + 0.5, std::numeric_limits<Sample>::max()));
}

/// `Sum` is the type of the column sums: an integer where no pixel is shared, which is exact.
template <typename Sample, typename Sum>
class SuperSampleImage {
 public:
  // Members are initialised in the order of their declaration, and this one depends on it: the
  // spans need the rectangle, `sumWidth_` needs the column spans, and the sums need `sumWidth_`.
  SuperSampleImage(const Request& request, ImageSize size)
      : request_(request),
        size_(size),
        rect_(ClippedRect(request)),
        layout_(KernelLayout(request)),
        order_(RunOrderFor(CurrentArithmetic(), layout_.channels, CoversWholePixels(request.xFactor),
                           CoversWholePixels(request.yFactor))),
        columns_(MakeSpans(size.width, request.xFactor, rect_.width)),
        rows_(MakeSpans(size.height, request.yFactor, rect_.height)),
        sumWidth_(columns_ ? columns_[size.width - 1].End() + (columns_[size.width - 1].tail != 0) : 0),
        sums_(AllocateVector<Sum>(int64_t{sumWidth_} * layout_.stride)) {}

  SimdStatus Run() {
    if (!rows_ || !sums_) return SimdStatus::kNoMemory;
    for (int i = 0; i < PlaneCount(request_); ++i) {
      const Plane plane = PlaneOf(request_, i);
      // Only the horizontal offset of the rectangle is applied here; SumColumns adds the vertical
      // one.
      const uint8_t* left = plane.src + rect_.x * sizeof(Sample) * layout_.stride;
      for (ptrdiff_t y = 0; y < size_.height; ++y) {
        // The sums are shared by all rows and planes and are cleared at the start of SumColumns,
        // so each row must be written out before the next is summed.
        SumColumns(left, rows_[y]);
        WriteMeans(plane.dst + y * request_.dstStep);
      }
    }
    return SimdStatus::kOk;
  }

 private:
  void SumColumns(const uint8_t* left, const Span& rows) {
    Sum* const sums = sums_.get();
    const auto row = [&](ptrdiff_t y) { return left + (rect_.y + y) * request_.srcStep; };
    const auto addShare = [&](const uint8_t* samples, double share) {
      ForEachChannelElement(sumWidth_, layout_,
                            [=](ptrdiff_t i) { sums[i] += Share(Load<Sample>(samples + i * sizeof(Sample)), share); });
    };
    std::fill_n(sums, int64_t{sumWidth_} * layout_.stride, 0);
    // The test for 0 is needed: the first span has no lead, and row -1 would lie above the
    // rectangle.
    if (kInFloats && rows.lead != 0) addShare(row(rows.first - 1), rows.lead);
    SumRowBlock<Sample>(row(rows.first), request_.srcStep, sumWidth_, rows.count, layout_, sums);
    if (kInFloats && rows.tail != 0) addShare(row(rows.End()), rows.tail);
  }

  double Total(const Sum* channel, const Span& columns) const {
    const size_t stride = layout_.stride;
    if constexpr (kInFloats) {
      // Lead, whole columns, tail: the order is fixed because float rounding depends on it.
      const float lead = columns.lead != 0 ? Share(channel[(columns.first - 1) * stride], columns.lead) : 0;
      const float total = SumRun(lead, channel, stride, columns.first, columns.count, order_);
      return columns.tail != 0 ? total + Share(channel[columns.End() * stride], columns.tail) : total;
    } else {
      // Wider than a 32-bit column sum, so adding many columns does not wrap.
      uint64_t total = 0;
      for (int32_t x = columns.first; x < columns.End(); ++x) total += channel[x * stride];
      return static_cast<double>(total);
    }
  }

  void WriteMeans(uint8_t* dst) const {
    const double areaScale = request_.xFactor * request_.yFactor;
    // Moves by the stride but writes just the channels, so a padding element keeps its value.
    for (int32_t x = 0; x < size_.width; ++x, dst += layout_.stride * sizeof(Sample)) {
      for (int c = 0; c < layout_.channels; ++c) {
        Store(dst + c * sizeof(Sample), ToSample<Sample>(Total(sums_.get() + c, columns_[x]) * areaScale));
      }
    }
  }

  // Float samples use this branch even at whole factors, with shares of 0.
  static constexpr bool kInFloats = std::is_same_v<Sum, float>;

  const Request& request_;
  const ImageSize size_;
  const ImageRect rect_;
  const Layout layout_;
  const RunOrder order_;
  const AlignedVector<Span> columns_;
  const AlignedVector<Span> rows_;
  const int32_t sumWidth_;
  const AlignedVector<Sum> sums_;
};

template <typename Sample, typename ExactSum>
SimdStatus SuperSample(const Request& request, ImageSize size) {
  // A fraction in one direction is enough to make the sums floats.
  const bool exact = CoversWholePixels(request.xFactor) && CoversWholePixels(request.yFactor);
  return exact ? SuperSampleImage<Sample, ExactSum>(request, size).Run()
               : SuperSampleImage<Sample, float>(request, size).Run();
}

}  // namespace

SimdStatus ResizeSuperSample(const Request& request) {
  // CheckRequest has to pass before the constructor may call ClippedRect. Of several faults in a
  // request, the first one tested decides the status.
  if (const SimdStatus status = CheckRequest(request); status != SimdStatus::kOk) return status;
  if (request.xFactor > 1 || request.yFactor > 1) return SimdStatus::kBadInterpolation;
  const std::optional<ImageSize> size = ScaledSize(request);
  if (!size) return SimdStatus::kDestinationTooSmall;
  if (!HasKnownLayout(request)) return SimdStatus::kBadArgument;
  switch (request.type) {
    // A 32-bit sum holds 16,843,009 rows of 255, but just 65,537 rows of 65,535, hence 64 bits for
    // k16u.
    case ElementType::k8u: return SuperSample<uint8_t, uint32_t>(request, *size);
    case ElementType::k16u: return SuperSample<uint16_t, uint64_t>(request, *size);
    case ElementType::k32f: return SuperSample<float, float>(request, *size);
    default: return SimdStatus::kBadArgument;
  }
}

}  // namespace drevo::resize
