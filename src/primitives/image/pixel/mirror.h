// Mirrors an interleaved image in place. A pixel moves as a whole: its bytes keep their order.
#pragma once

#include <cstdint>

#include "primitives/types.h"

namespace drevo {

/// The line about which an image is mirrored.
enum class MirrorAxis : int32_t {
  kHorizontal = 0,  ///< Top and bottom change places.
  kVertical = 1,    ///< Left and right change places.
  kBoth = 2,        ///< A half turn.
};

/// `step` counts bytes and may be negative; rows must not overlap. A direction that is reversed needs at least two
/// pixels.
SimdStatus MirrorImage_8u_C4(uint8_t* image, int32_t step, ImageSize size, MirrorAxis axis);
SimdStatus MirrorImage_8u_C3(uint8_t* image, int32_t step, ImageSize size, MirrorAxis axis);
SimdStatus MirrorImage_16u_C1(uint16_t* image, int32_t step, ImageSize size, MirrorAxis axis);

}  // namespace drevo
