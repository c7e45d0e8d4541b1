// Cubic interpolation: the polynomial through four samples p0 to p3, at the distance t from p1, in Newton's form
// p0 + c1 * d1 + c2 * d2 + c3 * d3 over the forward differences d.
#include "primitives/image/resize/lanes.h"
#include "primitives/image/resize/row_ring.h"

namespace drevo::resize {
namespace {

/// The ways of grouping that formula. Levels 1 to 4 use kBody for pixels of several channels and for whole groups of
/// four samples, and a tail form for the samples left over. Level 0 uses kTail throughout.
enum class Form { kBody, kTail, kAvxTail };

template <typename Value>
struct Coefficients {
  // These are t + 1, t(t + 1)/2 and (t - 1)t(t + 1)/6. At t = 0.5 they are 1.5, 0.375 and -0.0625;
  // for the samples 0, 1, 8, 27 the differences are 1, 6, 6 and the result is 3.375.
  Value c1, c2, c3;
};

template <Form kForm, typename Value>
Coefficients<Value> CoefficientsAt(Value t) {
  // One step below the float nearest to 1/3, so the body's product can differ in the last bit from
  // the tail's division by 3.
  constexpr float kThirdRoundedDown = 0x1.555554p-2f;
  const Value c1 = t + 1;
  const Value c2 = (t * 0.5f) * c1;
  return {c1, c2, kForm == Form::kBody ? ((t - 1) * kThirdRoundedDown) * c2 : ((t - 1) * c2) / 3};
}

// The branches are equal in algebra but not in floating point, where the order of additions
// decides the last bits. Regrouping a formula therefore changes output. A coefficient is either a
// vector, one lane for each column, or a single number for all channels of a pixel.
template <Form kForm, typename Value, typename Coefficient>
Value Horizontal(const std::array<Value, 4>& p, const Coefficients<Coefficient>& c) {
  const Value d1 = p[1] - p[0];
  const Value d2 = (p[2] - p[1]) - d1;
  if constexpr (kForm == Form::kBody) {
    const Value d3 = ((p[3] - p[2]) - p[2]) + (p[1] - d2);
    return (p[0] + d1 * c.c1) + (d2 * c.c2 + d3 * c.c3);
  } else if constexpr (kForm == Form::kTail) {
    const Value d3 = (((p[1] - p[2]) - p[2]) + p[3]) - d2;
    return ((p[0] + d3 * c.c3) + d2 * c.c2) + d1 * c.c1;
  } else {
    const Value d3 = (p[3] - ((p[2] - p[1]) + p[2])) - d2;
    return ((p[0] + d1 * c.c1) + d2 * c.c2) + d3 * c.c3;
  }
}

template <Form kForm>
Float4 Vertical(const std::array<Float4, 4>& p, const Coefficients<float>& c) {
  // Only the body form groups its terms alike in both directions; the tails below have orders of
  // their own.
  if constexpr (kForm == Form::kBody) return Horizontal<kForm>(p, c);
  const Float4 d1 = p[1] - p[0];
  const Float4 d2 = (p[2] - d1) - p[1];
  const Float4 d3 = (((p[3] - d2) - p[2]) - p[2]) + p[1];
  if constexpr (kForm == Form::kTail) return ((d3 * c.c3 + d2 * c.c2) + d1 * c.c1) + p[0];
  return ((d1 * c.c1 + d2 * c.c2) + d3 * c.c3) + p[0];
}

/// The taps of the columns x to x + 3 of a one-channel row, one column in each lane.
template <typename Sample>
std::array<Float4, 4> TapsOfFourColumns(const SourceRow<Sample, 1, 4>& row, size_t x) {
  const auto window = MakeArray<4>([&](int k) { return row.Window(x + k); });
  if constexpr (sizeof(Sample) == 1) {
    // Each lane holds the four one-byte taps of one column, so shifting by 8 * k brings tap k of
    // all four columns into the low bytes without a transposition.
    const __m128i bytes = _mm_setr_epi32(Load<int32_t>(window[0]), Load<int32_t>(window[1]), Load<int32_t>(window[2]),
                                         Load<int32_t>(window[3]));
    return MakeArray<4>(
        [&](int k) -> Float4 { return _mm_cvtepi32_ps(_mm_srli_epi32(bytes, 8 * k) & _mm_set1_epi32(0xFF)); });
  } else {
    auto taps = MakeArray<4>([&](int k) { return ToFloats<Sample>(LoadFourSamples<Sample>(window[k])); });
    // Before this each vector holds the four taps of one column; afterwards taps[k] holds tap k of
    // all four columns, as Horizontal expects.
    _MM_TRANSPOSE4_PS(taps[0], taps[1], taps[2], taps[3]);
    return taps;
  }
}

template <typename Sample, int kChannels, Form kBody, Form kTail>
[[gnu::flatten]] void InterpolateRowCubic(const Job& job, const uint8_t* src, void* workRow) {
  const SourceRow<Sample, kChannels, 4> row(job, src);
  const float* fractions = job.columns.weights;
  const size_t width = job.dstSize.width;
  size_t x = 0;
  // Of 10 columns, 0 to 7 take this loop and 8 and 9 the one after it.
  for (; x + 4 <= width; x += 4) {
    const Coefficients<Float4> four = CoefficientsAt<kBody>(Load<Float4>(fractions + x));
    if constexpr (kChannels == 1) {
      Store(static_cast<float*>(workRow) + x, Horizontal<kBody>(TapsOfFourColumns(row, x), four));
    } else {
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        // The coefficients were computed for four columns at once; lane k belongs to pixel x + k,
        // whose channels all share it.
        const Coefficients<float> own{four.c1[k], four.c2[k], four.c3[k]};
        StorePixel<kChannels>(workRow, x + k, Horizontal<kBody>(row.TapsOf(x + k), own));
      }
    }
  }
  for (; x < width; ++x) {
    StorePixel<kChannels>(workRow, x, Horizontal<kTail>(row.TapsOf(x), CoefficientsAt<kTail>(fractions[x])));
  }
}

template <typename Sample, Form kForm>
void BlendRowsCubic(float t, const void* const* taps, size_t begin, size_t end, uint8_t* dst) {
  // The body rounds in float and the tail in double, so moving a sample from one range to the
  // other can alter its value.
  constexpr Rounding kRounding = kForm == Form::kBody ? Rounding::kInFloat : Rounding::kInDouble;
  // One t holds for the whole row, so its coefficients are computed once and captured.
  BlendFloatRows<Sample, 4, kRounding>(
      taps, begin, end, dst, [c = CoefficientsAt<kForm>(t)](const auto& values) { return Vertical<kForm>(values, c); });
}

template <typename SampleType, Arithmetic kArithmetic>
struct Cubic {
  using Sample = SampleType;
  static constexpr int kTaps = 4;
  // With generic arithmetic both forms are kTail, so the split into groups of four leaves the
  // formula the same.
  static constexpr Form kBody = kArithmetic == Arithmetic::kGeneric ? Form::kTail : Form::kBody;
  static constexpr Form kTail = kArithmetic == Arithmetic::kAvx ? Form::kAvxTail : Form::kTail;

  template <int kChannels>
  static constexpr auto InterpolateRow =
      InterpolateRowCubic<Sample, kChannels, kBody, (kChannels == 1 ? kTail : kBody)>;

  static void BlendRows(const Job& job, size_t y, const void* const* taps, size_t count, uint8_t* dst) {
    // Float rows whose layout is not packed have an empty body and go wholly through the tail.
    // Otherwise 10 samples split into 0 to 7 and 8 to 9; the ranges adjoin, so none is skipped or
    // blended twice.
    const bool isAllTail = std::is_same_v<Sample, float> && !job.layout.IsPacked();
    const size_t body = isAllTail ? 0 : count - count % 4;
    BlendRowsCubic<Sample, kBody>(job.rows.weights[y], taps, 0, body, dst);
    BlendRowsCubic<Sample, kTail>(job.rows.weights[y], taps, body, count, dst);
  }
};

}  // namespace

KernelsByType CubicKernels(Arithmetic arithmetic) { return KernelsOfFilter<Cubic>(arithmetic); }

}  // namespace drevo::resize
