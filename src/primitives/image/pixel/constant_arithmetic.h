// Adds a constant to every byte of an image, or multiplies every byte by one, in place. The exact result is
// multiplied by 2^-scale, rounded to nearest with ties to even and saturated to 0..255; every scale is accepted.
#pragma once

#include <cstdint>

#include "primitives/types.h"

namespace drevo {

/// Only the low byte of `value` counts.
SimdStatus AddImageConstant_8u_C1(int32_t value, uint8_t* image, int32_t step, ImageSize size, int32_t scale);

/// `values` holds one byte for each byte of a pixel.
SimdStatus AddImageConstant_8u_C3(const uint8_t* values, uint8_t* image, int32_t step, ImageSize size, int32_t scale);
SimdStatus AddImageConstant_8u_C4(const uint8_t* values, uint8_t* image, int32_t step, ImageSize size, int32_t scale);

SimdStatus MultiplyImageByConstant_8u_C1(uint8_t value, uint8_t* image, int32_t step, ImageSize size, int32_t scale);

}  // namespace drevo
