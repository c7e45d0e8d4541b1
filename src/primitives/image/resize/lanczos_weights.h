// The weights of the Lanczos filter with three lobes, L(x) = sinc(x) * sinc(x / 3).
#pragma once

#include <array>
#include <span>

#include "primitives/image/resize/formats.h"

namespace drevo::resize {

inline constexpr int kLanczosTaps = 6;

/// L(i / 100) to eight decimals. The last entry only gives the one before it a neighbour.
const std::array<float, 302>& LanczosWindowTable();

/// For each fraction, writes the weights of the samples 2 before to 3 after its index, which add up to 1.
void ComputeLanczosWeights(std::span<const float> fractions, float* weights,
                           Arithmetic arithmetic = CurrentArithmetic());

}  // namespace drevo::resize
