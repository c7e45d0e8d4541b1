// Changes the channels of an image of four-byte pixels in place.
#pragma once

#include <cstdint>

#include "primitives/types.h"

namespace drevo {

/// Byte k of every pixel becomes what its byte `order[k]` was. The four entries lie in 0 to 3 and may repeat.
/// Unlike the other pixel operations, this one refuses a step below 1.
SimdStatus ReorderImageChannels_8u_C4(uint8_t* image, int32_t step, ImageSize size, const int32_t* order);

/// Sets one byte of every pixel and writes no other. `channel` points at that byte of the first pixel.
SimdStatus FillImageChannel_8u_C4(uint8_t value, uint8_t* channel, int32_t step, ImageSize size);

}  // namespace drevo
