// Filters of six taps with a table of weights: Lanczos, and the same without its edge handling. Below, `p` are the six
// products of tap and weight; the brackets are part of each arithmetic's result.
#include <algorithm>

#include "primitives/image/resize/lanes.h"
#include "primitives/image/resize/row_ring.h"

namespace drevo::resize {
namespace {

using enum Arithmetic;

template <typename Value>
using Six = std::array<Value, 6>;

// Float addition is not associative, so these three can differ in the last bits for the same
// products.
constexpr auto kInOrder = [](const auto& p) { return ((((p[0] + p[1]) + p[2]) + p[3]) + p[4]) + p[5]; };
// The leading zero matters when every product is -0: the sum is then +0, where kInOrder gives -0.
constexpr auto kInOrderFromZero = [](const auto& p) { return (((((0.f + p[0]) + p[1]) + p[2]) + p[3]) + p[4]) + p[5]; };
constexpr auto kInPairs = [](const auto& p) { return ((p[0] + p[1]) + (p[2] + p[3])) + (p[4] + p[5]); };

/// The columns whose taps all lie inside the image.
struct Interior {
  // Both are destination columns, and `end` is exclusive.
  size_t begin;
  size_t end;
};

/// From level 1 on, the sum of one channel depends on where column `x` lies in the interior.
float SumOfOneChannel(const Six<float>& p, size_t x, Interior interior, bool inGroupsOfFour) {
  const size_t place = x - interior.begin;
  const size_t length = interior.end - interior.begin;
  if (inGroupsOfFour) {
    if (place < length - length % 4)
      return place % 2 == 0 ? kInPairs(p) : ((p[2] + p[3]) + (p[4] + p[5])) + (p[0] + p[1]);
  } else if (x % 2 == 0 || place >= length - length % 2) {
    // Also taken by the last column of an odd length: with length 7, place 6 comes here whatever
    // the parity of `x`.
    return ((p[0] + p[4]) + p[2]) + ((p[1] + p[5]) + p[3]);
  }
  return ((p[0] + p[2]) + p[4]) + ((p[1] + p[3]) + p[5]);
}

/// The columns near the image's sides, by their index. The weights of the taps that fall on the edge pixel are added up
/// before it is multiplied.
enum class Border { kFirst, kSecond, kThirdLast, kSecondLast, kLast };

template <typename Value>
Value BorderInOrder(Border border, const Six<Value>& taps, const Six<float>& w) {
  // Tap 2 sits on the column's index, so at index 0 taps 0, 1 and 2 are all column 0 and share one
  // multiplication. In mirror image, taps 2 to 5 coincide at the last column. Products of merged
  // taps are computed too, but left out of the sum.
  const Six<Value> p = Weighted(taps, w.data());
  switch (border) {
    case Border::kFirst: return ((w[0] + w[1]) + w[2]) * taps[0] + ((p[3] + p[4]) + p[5]);
    case Border::kSecond: return (w[0] + w[1]) * taps[0] + (((p[2] + p[3]) + p[4]) + p[5]);
    case Border::kThirdLast: return (((p[0] + p[1]) + p[2]) + p[3]) + (w[4] + w[5]) * taps[5];
    case Border::kSecondLast: return ((p[0] + p[1]) + p[2]) + ((w[3] + w[4]) + w[5]) * taps[5];
    default: return (p[0] + p[1]) + (((w[2] + w[3]) + w[4]) + w[5]) * taps[5];
  }
}

/// Levels 1 to 3 take tap 5 before tap 4.
template <typename Value>
Value BorderSse(Border border, Six<Value> taps, Six<float> w) {
  // Weights move along with their taps, so each product stays the same and just the order of
  // adding changes. In the three right-hand cases taps 4 and 5 are both the edge pixel, so
  // `taps[5]` still means that pixel after the swap. The parameters are copies; the caller's
  // arrays keep their order.
  std::swap(taps[4], taps[5]);
  std::swap(w[4], w[5]);
  return BorderInOrder(border, taps, w);
}

template <typename Value>
Value BorderAvx(Border border, const Six<Value>& taps, const Six<float>& w, bool oneFloatChannel,
                bool startsAtLeftEdge) {
  // Differs from BorderInOrder in its brackets, not in which taps are merged. The last column has
  // no grouping of its own and falls through to BorderInOrder.
  const Six<Value> p = Weighted(taps, w.data());
  switch (border) {
    case Border::kFirst:
      return oneFloatChannel ? (((w[0] + w[1]) + w[2]) * taps[0] + p[3]) + (p[4] + p[5]) : BorderSse(border, taps, w);
    case Border::kSecond: return (w[0] + w[1]) * taps[0] + ((p[2] + p[3]) + (p[4] + p[5]));
    case Border::kThirdLast: return ((p[0] + p[1]) + (p[2] + p[3])) + (w[4] + w[5]) * taps[5];
    case Border::kSecondLast: {
      const Value edge = ((w[3] + w[4]) + w[5]) * taps[5];
      if (oneFloatChannel) return (p[0] + p[1]) + (p[2] + edge);
      // For anything but a single float channel, the order of the first three products depends on
      // whether the job starts at the left edge.
      return (startsAtLeftEdge ? (p[2] + p[0]) + p[1] : (p[0] + p[1]) + p[2]) + edge;
    }
    default: return BorderInOrder(border, taps, w);
  }
}

template <typename Sample, int kChannels>
void InterpolateBorderColumn(const Job& job, const uint8_t* src, size_t x, Arithmetic arithmetic, void* workRow) {
  const SourceRow<Sample, kChannels, 6> row(job, src);
  const int64_t index = job.columns.index[x];
  const int64_t last = job.srcSize.width - 1;
  // Indexes 0 and 1 map to kFirst and kSecond; the rest count back from kLast. In a row of 10
  // columns, `last` is 9 and index 7 gives 4 - 2 = 2, kThirdLast. An index from the interior would
  // yield a wrong case, so callers pass border columns only.
  const auto border = static_cast<Border>(index < 2 ? index : static_cast<int>(Border::kLast) - (last - index));
  Six<PixelValue<kChannels>> taps;
  // Clamping repeats the edge pixel: index 8 of 10 columns reads columns 6, 7, 8, 9, 9, 9, which
  // is what the merged weights rely on.
  for (int k = 0; k < 6; ++k) taps[k] = row.Pixel(std::clamp<int64_t>(index + k - 2, 0, last));
  const auto weights = Load<Six<float>>(job.columns.weights + 6 * x);

  constexpr bool kOneFloatChannel = kChannels == 1 && std::is_same_v<Sample, float>;
  StorePixel<kChannels>(workRow, x,
                        arithmetic == kGeneric ? BorderInOrder(border, taps, weights)
                        : arithmetic == kSse
                            ? BorderSse(border, taps, weights)
                            : BorderAvx(border, taps, weights, kOneFloatChannel, job.startsAtLeftEdge));
}

template <typename Sample, int kChannels, Arithmetic kArithmetic>
[[gnu::flatten]] void InterpolateInterior(const Job& job, const uint8_t* src, Interior interior, void* workRow) {
  // Merges no weights at the edges. The interior bounds also feed SumOfOneChannel, so splitting a
  // row into several calls could change the low bits of one-channel results.
  const SourceRow<Sample, kChannels, 6> row(job, src);
  const float* weights = job.columns.weights;
  for (size_t x = interior.begin; x < interior.end; ++x) {
    const auto p = Weighted(row.TapsOf(x), weights + 6 * x);
    // The place of a column matters for a single channel alone; several channels are summed in
    // pairs at every column.
    if constexpr (kArithmetic == kGeneric) {
      StorePixel<kChannels>(workRow, x, kInOrder(p));
    } else if constexpr (kChannels > 1) {
      StorePixel<kChannels>(workRow, x, kInPairs(p));
    } else {
      StorePixel<1>(workRow, x, SumOfOneChannel(p, x, interior, kArithmetic == kAvx && std::is_same_v<Sample, float>));
    }
  }
}

Interior FindInterior(const Job& job) {
  // The binary search needs the column indexes in ascending order. For 10 source columns the
  // interior holds indexes 2 to 6: index 2 reads columns 0 to 5 and index 6 reads columns 4 to 9.
  // Five source columns or more keep `begin` from passing `end`.
  const int32_t* first = job.columns.index;
  const int32_t* end = first + job.dstSize.width;
  const auto firstFrom = [=](int32_t column) {
    return static_cast<size_t>(std::lower_bound(first, end, column) - first);
  };
  return {firstFrom(2), firstFrom(job.srcSize.width - 3)};
}

template <typename SampleType, Arithmetic kArithmetic>
struct Lanczos {
  using Sample = SampleType;
  static constexpr int kTaps = 6;

  template <int kChannels>
  static void InterpolateRow(const Job& job, const uint8_t* src, void* workRow) {
    // The three calls below split the destination row into left border, interior and right border,
    // so each column is written once.
    const Interior interior = FindInterior(job);
    const auto interpolateBorder = [&](size_t begin, size_t end) {
      for (size_t x = begin; x < end; ++x)
        InterpolateBorderColumn<Sample, kChannels>(job, src, x, kArithmetic, workRow);
    };
    interpolateBorder(0, interior.begin);
    InterpolateInterior<Sample, kChannels, kArithmetic>(job, src, interior, workRow);
    interpolateBorder(interior.end, job.dstSize.width);
  }

  static void BlendRows(const Job& job, size_t y, const void* const* taps, size_t count, uint8_t* dst) {
    // The generic arithmetic differs from the others in where it rounds as well as in its order of
    // adding.
    constexpr Rounding kRounding = kArithmetic == kGeneric ? Rounding::kInDouble : Rounding::kInFloat;
    const auto blend = [&](auto sum) {
      BlendWeightedRows<Sample, kTaps, kRounding>(job.rows.weights + kTaps * y, taps, count, dst, sum);
    };
    if constexpr (kArithmetic == kGeneric) {
      blend(kInOrder);
    } else if constexpr (kArithmetic == kAvx && std::is_same_v<Sample, float>) {
      // The layout is known only at run time, so both sums are instantiated for AVX floats.
      job.layout.IsPacked() ? blend(kInPairs) : blend(kInOrderFromZero);
    } else {
      blend(kInOrderFromZero);
    }
  }
};

// Its InterpolateRow hides the inherited one; ResizeSeparable looks members up by name on the
// filter type, so no virtual call is involved. Sample, kTaps and BlendRows come from the SSE
// variant of Lanczos.
template <typename Sample>
struct Weighted6Tap : Lanczos<Sample, kSse> {
  template <int kChannels>
  static void InterpolateRow(const Job& job, const uint8_t* src, void* workRow) {
    // The whole row counts as interior, so places are counted from column 0 and no border formula
    // is applied.
    InterpolateInterior<Sample, kChannels, kSse>(job, src, {0, static_cast<size_t>(job.dstSize.width)}, workRow);
  }
};

}  // namespace

KernelsByType LanczosKernels(Arithmetic arithmetic) { return KernelsOfFilter<Lanczos>(arithmetic); }
// Takes no arithmetic and fills the k16s entry too, which LanczosKernels leaves null.
KernelsByType Weighted6TapKernels() { return KernelsOfFilter<Weighted6Tap>(); }

}  // namespace drevo::resize
