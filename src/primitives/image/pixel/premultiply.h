// Turns straight alpha into premultiplied alpha.
#pragma once

#include <cstdint>

#include "primitives/types.h"

namespace drevo {

/// Bytes 0 to 2 of every pixel become `byte * alpha / 255`, truncated; byte 3, the alpha, stays.
SimdStatus PremultiplyImageAlpha_8u_AC4(uint8_t* image, int32_t step, ImageSize size);

}  // namespace drevo
