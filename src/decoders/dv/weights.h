// The steps and weights that undo a DV encoder's quantisation.
#pragma once

#include <cstdint>

#include "primitives/dv/segment.h"

namespace drevo {

/// At 25 and 50 Mb/s: step times inverse weight for each element of the block, to be shifted down by kDVFactorShift.
const int16_t* DVFactors(DvBlockInfo block);
inline constexpr int kDVFactorShift = 14;

/// At 100 Mb/s, for DequantizeDvBlock_16s.
int32_t DVHdStep(DvBlockInfo block);
const int16_t* DVHdWeights(bool has720Lines, bool chroma);

}  // namespace drevo
