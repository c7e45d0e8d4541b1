// Column sums over blocks of rows, and box filters built on them. Nothing here checks its arguments.
#pragma once

#include <cstddef>

#include "primitives/image/resize/formats.h"
#include "primitives/unaligned.h"

namespace drevo::resize {

/// Calls `visit(i)` for the index of every element of `width` pixels that belongs to a channel.
template <typename Visit>
void ForEachChannelElement(ptrdiff_t width, Layout layout, Visit visit) {
  if (layout.IsPacked()) {
    for (ptrdiff_t i = 0; i < width * layout.channels; ++i) visit(i);
    return;
  }
  for (ptrdiff_t x = 0; x < width; ++x) {
    for (int c = 0; c < layout.channels; ++c) visit(x * layout.stride + c);
  }
}

/// Adds `rows` rows, from the top down, to `sums`, which is laid out like one of them.
template <typename Sample, typename Sum>
void SumRowBlock(const uint8_t* src, ptrdiff_t step, int32_t width, int32_t rows, Layout layout, Sum* sums) {
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = src + y * step;
    ForEachChannelElement(width, layout, [=](ptrdiff_t i) { sums[i] += Load<Sample>(row + i * sizeof(Sample)); });
  }
}

/// The same, onto cleared sums.
template <typename Sample, typename Sum>
void SumRowBlockAfresh(const uint8_t* src, ptrdiff_t step, int32_t width, int32_t rows, Layout layout, Sum* sums) {
  ForEachChannelElement(width, layout, [=](ptrdiff_t i) { sums[i] = 0; });
  SumRowBlock<Sample>(src, step, width, rows, layout, sums);
}

/// Shrinks a one-channel float image by `kFactor` in both directions: each result is `scale` times the sum of a box
/// `kFactor` wide and `kRows` high. `scratch` holds `srcWidth` floats rounded up to a multiple of `kFactor`; the caller
/// clears those beyond `srcWidth`.
template <int kFactor, int kRows>
void DownscaleBox_32f_C1(const float* src, float* dst, int32_t srcStep, int32_t dstStep, int32_t srcWidth,
                         int32_t dstHeight, double scale, float* scratch) {
  for (ptrdiff_t y = 0; y < dstHeight; ++y) {
    SumRowBlockAfresh<float>(reinterpret_cast<const uint8_t*>(src) + y * kFactor * srcStep, srcStep, srcWidth, kRows,
                             {}, scratch);
    uint8_t* out = reinterpret_cast<uint8_t*>(dst) + y * dstStep;
    for (ptrdiff_t x = 0; x < srcWidth; x += kFactor, out += sizeof(float)) {
      float sum = scratch[x];
      for (int k = 1; k < kFactor; ++k) sum += scratch[x + k];
      Store(out, static_cast<float>(sum * scale));
    }
  }
}

}  // namespace drevo::resize
