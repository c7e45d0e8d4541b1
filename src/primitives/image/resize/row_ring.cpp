/*
 * Drives a two-pass filter one destination row at a time: the ring supplies the filtered source
 * rows of the window, then the blend callback combines them. The ring lives for one RunPasses call
 * and keeps its rows in the job's work buffers, which must have one row more than there are taps.
 */
#include "primitives/image/resize/row_ring.h"

#include <algorithm>
#include <cstring>

namespace drevo::resize {
namespace {

constexpr int kMaxTaps = 6;

/// Source row r lives in work row r mod taps, so the rows of one window never displace each other.
class RowRing {
 public:
  RowRing(const Job& job, int taps, InterpolateRow* interpolate) : job_(job), taps_(taps), interpolate_(interpolate) {
    // Clamped rows start at 0, so -1 marks a slot as empty.
    held_.fill(-1);
  }

  /// Rows beyond the image repeat its edge.
  const void* Filtered(int64_t wanted) {
    const auto row = static_cast<int32_t>(std::clamp<int64_t>(wanted, 0, job_.srcSize.height - 1));
    const int slot = row % taps_;
    void* workRow = (*job_.work)[slot];
    // With 4 taps, moving from rows 3-6 to rows 4-7 refilters slot 3 alone.
    if (held_[slot] != row) interpolate_(job_, job_.src + row * job_.srcStep, workRow);
    held_[slot] = row;
    return workRow;
  }

 private:
  const Job& job_;
  const int taps_;
  InterpolateRow* const interpolate_;
  std::array<int32_t, kMaxTaps> held_;
};

InterpolateRow* HorizontalPass(const Passes& passes, Layout layout) {
  if (layout.channels == 1) return passes.oneChannel;
  return layout.channels == 3 ? passes.threeChannels : passes.fourChannels;
}

void ScatterThreeOfFour(const uint8_t* packed, uint8_t* dst, size_t pixels, size_t sampleBytes) {
  // The fourth sample of each destination pixel keeps its old value.
  for (size_t x = 0; x < pixels; ++x)
    std::memcpy(dst + 4 * x * sampleBytes, packed + 3 * x * sampleBytes, 3 * sampleBytes);
}

}  // namespace

void RunPasses(const Job& job, const Passes& passes) {
  RowRing ring(job, passes.taps, HorizontalPass(passes, job.layout));
  const size_t width = job.dstSize.width;
  auto* const packed = static_cast<uint8_t*>((*job.work)[passes.taps]);
  for (int32_t y = 0; y < job.dstSize.height; ++y) {
    // With six taps, index 10 gives rows 8 to 13; with two, rows 10 and 11.
    const int64_t top = job.rows.index[y] - (passes.taps / 2 - 1);
    const void* taps[kMaxTaps];
    for (int k = 0; k < passes.taps; ++k) taps[k] = ring.Filtered(top + k);

    uint8_t* dst = job.dst + y * job.dstStep;
    passes.blend(job, y, taps, width * job.layout.channels, job.layout.IsPacked() ? dst : packed);
    if (!job.layout.IsPacked()) ScatterThreeOfFour(packed, dst, width, passes.sampleBytes);
  }
}

}  // namespace drevo::resize
