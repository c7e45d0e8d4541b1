// The copies behind the exact turns. They move pixels as bytes, so they are the same at every CPU level.
#pragma once

#include "primitives/image/rotate/layout.h"
#include "primitives/types.h"

namespace drevo::rotate {

/// A region of one plane, from the pixels at `src` and `dst` on. `size` is that of the destination.
struct TurnRegion {
  const uint8_t* src;
  ptrdiff_t srcStep;
  uint8_t* dst;
  ptrdiff_t dstStep;
  ImageSize size;
};

using QuarterTurnKernel = void (*)(const TurnRegion& region);

struct QuarterTurnKernels {
  /// Destination pixel (x, y) is source pixel (-x, y). With a negated step, that is a half turn.
  QuarterTurnKernel reverse;
  /// Destination pixel (x, y) is source pixel (y, x). With either step negated, that is a quarter turn.
  QuarterTurnKernel transpose;
};

/// By `PixelLayoutCode::Index()`.
extern const std::array<QuarterTurnKernels, kLayoutCodeCount> kQuarterTurnKernelTable;

}  // namespace drevo::rotate
