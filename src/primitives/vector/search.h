// Finds a short marker in a payload.
#pragma once

#include "primitives/types.h"

namespace drevo {

/// Stores the first position of `find` in `src`, or -1; an empty string is never found. Answers kNullPointer, then
/// kNegativeLength, and leaves the index alone in either case.
SimdStatus FindByteString_8u(const uint8_t* src, int32_t srcLength, const uint8_t* find, int32_t findLength,
                             int32_t* index);

}  // namespace drevo
