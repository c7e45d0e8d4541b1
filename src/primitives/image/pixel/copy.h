// Copies a region of one image into another. Steps count bytes and may be zero or negative; nothing needs to be
// aligned; source and destination must not overlap.
#pragma once

#include <cstdint>

#include "primitives/types.h"

namespace drevo {

SimdStatus CopyImage_8u_C1(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size);
SimdStatus CopyImage_16u_C1(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, ImageSize size);
SimdStatus CopyImage_8u_C4(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size);

/// Copies three-byte pixels into the first three bytes of four-byte pixels. The fourth bytes keep their values but may
/// be rewritten, so no other thread may change them meanwhile.
SimdStatus CopyImage_8u_C3AC4(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size);

}  // namespace drevo
