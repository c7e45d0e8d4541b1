// Reversing the bytes of each element, or the elements of a vector.
//
// All answer kNullPointer, then kBadSize for a count below 1, and write nothing in either case.
#pragma once

#include "primitives/types.h"

namespace drevo {

SimdStatus ReverseByteOrder_16u(uint16_t* srcDst, int32_t count);
SimdStatus ReverseByteOrder_32u(uint32_t* srcDst, int32_t count);
SimdStatus ReverseByteOrder_64u(uint64_t* srcDst, int32_t count);

/// The vectors must be the same or not overlap.
SimdStatus CopyReversingByteOrder_32u(const uint32_t* src, uint32_t* dst, int32_t count);

SimdStatus ReverseVector_8u(uint8_t* srcDst, int32_t count);

}  // namespace drevo
