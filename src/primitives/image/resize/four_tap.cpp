// A filter of four taps with a table of weights. `p` are the four products; the brackets are part of the result.
#include "primitives/image/resize/lanes.h"
#include "primitives/image/resize/row_ring.h"

namespace drevo::resize {
namespace {

constexpr auto kInPairs = [](const auto& p) { return (p[0] + p[1]) + (p[2] + p[3]); };

template <typename SampleType>
struct Weighted4Tap {
  using Sample = SampleType;
  static constexpr int kTaps = 4;

  template <int kChannels>
  static void InterpolateRow(const Job& job, const uint8_t* src, void* workRow) {
    const SourceRow<Sample, kChannels, kTaps> row(job, src);
    for (size_t x = 0, width = job.dstSize.width; x < width; ++x) {
      const auto p = Weighted(row.TapsOf(x), job.columns.weights + kTaps * x);
      if constexpr (kChannels == 1) {
        StorePixel<1>(workRow, x, x < width - width % 4 ? kInPairs(p) : (p[0] + p[2]) + (p[1] + p[3]));
      } else {
        StorePixel<kChannels>(workRow, x, (p[0] + p[3]) + (p[1] + p[2]));
      }
    }
  }

  static void BlendRows(const Job& job, size_t y, const void* const* taps, size_t count, uint8_t* dst) {
    BlendWeightedRows<Sample, kTaps, Rounding::kTiesToEven>(job.rows.weights + kTaps * y, taps, count, dst, kInPairs);
  }
};

}  // namespace

KernelsByType Weighted4TapKernels() { return KernelsOfFilter<Weighted4Tap>(); }

}  // namespace drevo::resize
