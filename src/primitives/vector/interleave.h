// Between planes of float samples and interleaved 16-bit or packed 24-bit PCM.
//
// -1.0 to +1.0 maps onto the whole integer range: n = round(x * F - 0.5) with F = 2^(bits-1) - 0.5, and back. The round
// trip from integers is exact, but the integer 0 does not give 0.0. Floats beyond full scale are clipped; a NaN gives 0
// at level 0 and positive full scale above it.
//
// The checks, in order: a null interleaved buffer (kNullPointer), a count below 1 (kBadSize), a null plane array or
// plane (kNullPointer). Source and destination must not overlap.
#pragma once

#include "primitives/types.h"

namespace drevo {

SimdStatus InterleaveSamples_32f16s(const float* const* planes, int32_t channels, int32_t frames, int16_t* dst);
SimdStatus InterleaveSamples_32f24s(const float* const* planes, int32_t channels, int32_t frames, uint8_t* dst);
SimdStatus DeinterleaveSamples_16s32f(const int16_t* src, float* const* planes, int32_t channels, int32_t frames);
SimdStatus DeinterleaveSamples_24s32f(const uint8_t* src, float* const* planes, int32_t channels, int32_t frames);

}  // namespace drevo
