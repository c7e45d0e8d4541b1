// The part of the YCbCr layout conversions that gains from a CPU level above the baseline.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drevo::ycbcr {

/// The value is the offset of luma within a packed 4:2:2 pixel.
enum Packing { kYuyv = 0, kUyvy = 1 };

inline constexpr ptrdiff_t kUnpackPixels = 32;

/// Splits packed pixels into planes. `width` is a multiple of kUnpackPixels.
void UnpackPixels_Ssse3(const uint8_t* in, Packing packing, uint8_t* luma, uint8_t* cb, uint8_t* cr, ptrdiff_t width);

}  // namespace drevo::ycbcr
