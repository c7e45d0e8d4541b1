// Adding a constant to bytes and multiplying them by one, with a scale factor (see primitives/arithmetic.h).
#pragma once

#include "primitives/types.h"

namespace drevo {

/// Answers kNullPointer, then kBadSize for a count below 1. Any scale factor is valid.
SimdStatus AddVectorConstant_8u(uint8_t value, uint8_t* srcDst, int32_t count, int32_t scale);

/// As above. `src` and `dst` must be the same or not overlap.
SimdStatus MultiplyVectorByConstant_8u(const uint8_t* src, uint8_t value, uint8_t* dst, int32_t count, int32_t scale);

// The same without checks, for the rows of an image: they pick the kernel for the value and the scale factor.
void AddConstantRow_8u(uint8_t value, uint8_t* row, size_t count, int32_t scale);
void MultiplyConstantRow_8u(const uint8_t* src, uint8_t value, uint8_t* dst, size_t count, int32_t scale);

}  // namespace drevo
