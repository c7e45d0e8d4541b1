// From DV's quantised coefficients to samples around zero: inverse weighting and the inverse DCTs.
//
// All work in place on a block of 64 values, row after row, which needs no alignment. Level 0 computes in 32 bits and
// wraps; levels 1 to 4 compute in 16 and saturate, so the two can differ by a step or two.
#pragma once

#include <cstdint>

#include "primitives/types.h"

namespace drevo {

/// For the HD formats: divides the DC by 32, and multiplies each AC coefficient, given times 64, by q * weight / 32.
SimdStatus DequantizeDvBlock_16s(int16_t* block, const int16_t* weights, int32_t q);

SimdStatus DvIdct8x8_16s(int16_t* block);
/// The same for a block of which only the four lowest frequencies in each direction count.
SimdStatus DvIdct8x8Sparse_16s(int16_t* block);

/// For a block whose rows 0 to 3 are the sums of pairs of lines, and rows 4 to 7 their differences. At levels 1 to 4
/// the coefficients must lie within -2048 and 2047.
SimdStatus DvIdct248_16s(int16_t* block);

}  // namespace drevo
