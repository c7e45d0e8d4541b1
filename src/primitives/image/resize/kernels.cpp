#include "primitives/image/resize/kernels.h"

#include <algorithm>

namespace drevo::resize {
namespace {

constexpr int64_t kVectorGroup = 16;

}  // namespace

WorkRows::WorkRows(int taps, int32_t width, Layout layout)
    : rowLength_((int64_t{width} * layout.channels / kVectorGroup + 2) * kVectorGroup),
      floats_(AllocateVector<float>(rowLength_ * (taps + 1))) {
  // The spare elements take part in the arithmetic, which a stray denormal number would slow down.
  for (int row = 1; floats_ && row <= taps + 1; ++row) {
    std::fill_n(floats_.get() + row * rowLength_ - 2 * kVectorGroup, 2 * kVectorGroup, 0.f);
  }
}

ResizeKernelTable::ResizeKernelTable(Arithmetic arithmetic)
    : nearest(NearestKernels()),
      linear(LinearKernels()),
      cubic(CubicKernels(arithmetic)),
      lanczos(LanczosKernels(arithmetic)),
      weighted4Tap(arithmetic == Arithmetic::kSse ? Weighted4TapKernels() : KernelsByType{}),
      weighted6Tap(arithmetic == Arithmetic::kSse ? Weighted6TapKernels() : KernelsByType{}) {}

}  // namespace drevo::resize
