// Writes the five macroblocks of a DV segment into a YUY2 picture: each sample plus 128, clipped.
//
// A macroblock is its blocks of 64 samples, one after the other: luma, then Cr, then Cb. A destination is the top left
// byte of its area. Nothing needs alignment, and `pitch` may be negative.
#pragma once

#include <cstdint>

#include "primitives/types.h"

namespace drevo {

/// 32 by 8 pixels each, up to the first null macroblock. Every other chroma pair is the mean of its neighbours, rounded
/// toward zero at level 0 and down at the others.
SimdStatus DvMacroblocksToPixels_411(const int16_t* const* macroblocks, uint8_t* const* destinations, int32_t pitch);
/// One macroblock at the right edge of a 4:1:1 picture, folded into 16 by 16 pixels.
SimdStatus DvMacroblocksToPixels_411Edge(const int16_t* macroblock, uint8_t* destination, int32_t pitch);

/// 16 by 16 pixels each; a row of chroma serves two lines of one field.
SimdStatus DvMacroblocksToPixels_420(const int16_t* const* macroblocks, uint8_t* const* destinations, int32_t pitch);

/// 16 by 8 pixels each, from the luma blocks 0 and 2. A null among the pointers is an error when its turn comes.
SimdStatus DvMacroblocksToPixels_422(const int16_t* const* macroblocks, uint8_t* const* destinations, int32_t pitch);

/// Five macroblocks of eight blocks in a row, each as two areas of 16 by 8 pixels: ten destinations.
SimdStatus DvMacroblocksToPixels_Hd(const int16_t* macroblocks, uint8_t* const* destinations, int32_t pitch);

}  // namespace drevo
