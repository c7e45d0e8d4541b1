// The frame of every separable filter: source rows are filtered horizontally into a ring of work rows, each at most
// once, and the ring is blended vertically into the destination.
#pragma once

#include "primitives/image/resize/kernels.h"

namespace drevo::resize {

/// Filters one row of the source image into a work row: the destination's width in pixels of packed channels.
using InterpolateRow = void(const Job& job, const uint8_t* src, void* workRow);

/// Blends the work rows of the taps of destination row `y`, top first, into `count` packed samples.
using BlendRows = void(const Job& job, size_t y, const void* const* taps, size_t count, uint8_t* dst);

struct Passes {
  int taps;
  size_t sampleBytes;
  InterpolateRow* oneChannel;
  InterpolateRow* threeChannels;
  InterpolateRow* fourChannels;
  BlendRows* blend;
};

void RunPasses(const Job& job, const Passes& passes);

/// The kernel for a `Filter` that has a Sample type, kTaps, `InterpolateRow<kChannels>` and `BlendRows`.
template <typename Filter>
void ResizeSeparable(const Job& job) {
  RunPasses(job, {Filter::kTaps, sizeof(typename Filter::Sample), Filter::template InterpolateRow<1>,
                  Filter::template InterpolateRow<3>, Filter::template InterpolateRow<4>, Filter::BlendRows});
}

/// The kernels of a filter that exists for every arithmetic, and for every type but k16s.
template <template <typename, Arithmetic> typename Filter>
KernelsByType KernelsOfFilter(Arithmetic arithmetic) {
  const auto kernels = []<Arithmetic kArithmetic>() -> KernelsByType {
    return {ResizeSeparable<Filter<uint8_t, kArithmetic>>, ResizeSeparable<Filter<uint16_t, kArithmetic>>,
            ResizeSeparable<Filter<float, kArithmetic>>, nullptr};
  };
  if (arithmetic == Arithmetic::kGeneric) return kernels.template operator()<Arithmetic::kGeneric>();
  if (arithmetic == Arithmetic::kSse) return kernels.template operator()<Arithmetic::kSse>();
  return kernels.template operator()<Arithmetic::kAvx>();
}

/// The kernels of a filter that has one arithmetic, and exists for every type.
template <template <typename> typename Filter>
KernelsByType KernelsOfFilter() {
  return {ResizeSeparable<Filter<uint8_t>>, ResizeSeparable<Filter<uint16_t>>, ResizeSeparable<Filter<float>>,
          ResizeSeparable<Filter<int16_t>>};
}

}  // namespace drevo::resize
