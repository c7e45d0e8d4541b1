// Sets every pixel of a region to one value. Rows are written from the first to the last, whatever the step.
#pragma once

#include <cstdint>

#include "primitives/types.h"

namespace drevo {

SimdStatus FillImage_8u_C1(uint8_t value, uint8_t* image, int32_t step, ImageSize size);

/// `pixel` holds the three or four bytes of one pixel.
SimdStatus FillImage_8u_C3(const uint8_t* pixel, uint8_t* image, int32_t step, ImageSize size);
SimdStatus FillImage_8u_C4(const uint8_t* pixel, uint8_t* image, int32_t step, ImageSize size);

}  // namespace drevo
