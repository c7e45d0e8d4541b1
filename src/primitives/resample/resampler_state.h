// The inside of a resampler, shared by its creation and its loop.
#pragma once

#include <cstdint>

#include "primitives/resample/resampler.h"

namespace drevo {

/// The head of one allocation that also holds the tables. An output instant lies `phase / phaseCount` past an input
/// sample n. Its window is the samples n - H + 1 to n + H, and for phase 0 also n - H, which lies as near as n + H.
struct AudioResamplerState {
  // The two rates, divided by their greatest common divisor.
  int32_t inRate;
  int32_t phaseCount;

  float scale;  ///< What a coefficient of 1 stands for.
  int32_t halfLength;
  bool precise;

  const int16_t* advance;   ///< By phase: how far the window's start moves for the next output.
  const void* const* rows;  ///< By phase: the coefficients, as float or, in a fast 16-bit filter, as Q14.

  int32_t TapCount(int64_t phase) const { return 2 * halfLength + (phase == 0); }
};

}  // namespace drevo
