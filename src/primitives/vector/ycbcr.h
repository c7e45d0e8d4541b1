// Conversions between the 8-bit YCbCr layouts that decoders deliver and packed 4:2:2 (YUYV: Y0 Cb Y1 Cr; UYVY: Cb Y0 Cr
// Y1). Chroma is repeated where it is shared, never filtered.
//
// Widths are rounded down to a multiple of 2 (4 for 4:1:1) and 4:2:0 heights to a multiple of 2; what lies beyond is
// neither read nor written. A null pointer, also among the planes, answers kNullPointer; then a size that leaves no
// pixel answers kBadSize. Slices of one picture may be converted on different threads.
#pragma once

#include "primitives/types.h"

namespace drevo {

/// Also turns UYVY into YUYV, and works in place.
SimdStatus ConvertYuyvToUyvy_8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size);

/// Planes Y, Cb, Cr.
SimdStatus ConvertPlanar422ToYuyv_8u(const uint8_t* const src[3], const int32_t srcStep[3], uint8_t* dst,
                                     int32_t dstStep, ImageSize size);

/// Planes Y, Cb, Cr.
SimdStatus ConvertPlanar422ToUyvy_8u(const uint8_t* const src[3], const int32_t srcStep[3], uint8_t* dst,
                                     int32_t dstStep, ImageSize size);

/// The same from 10-bit samples in the low bits of words, rounded to the nearest 8-bit value. Steps count bytes.
SimdStatus ConvertPlanar422ToUyvy_10u8u(const uint16_t* const src[3], const int32_t srcStep[3], uint8_t* dst,
                                        int32_t dstStep, ImageSize size);

/// Planes Y, Cb, Cr.
SimdStatus ConvertYuyvToPlanar422_8u(const uint8_t* src, int32_t srcStep, uint8_t* const dst[3],
                                     const int32_t dstStep[3], ImageSize size);

/// Planes Y, Cb, Cr. A height below 1 is an empty picture, not an error.
SimdStatus ConvertUyvyToPlanar422_8u(const uint8_t* src, int32_t srcStep, uint8_t* const dst[3],
                                     const int32_t dstStep[3], ImageSize size);

SimdStatus ConvertNv12ToUyvy_8u(const uint8_t* srcY, int32_t srcYStep, const uint8_t* srcCbCr, int32_t srcCbCrStep,
                                uint8_t* dst, int32_t dstStep, ImageSize size);

/// Planes Y, Cr, Cb give UYVY.
SimdStatus ConvertPlanar420ToPacked422_8u(const uint8_t* const src[3], const int32_t srcStep[3], uint8_t* dst,
                                          int32_t dstStep, ImageSize size);

/// Planes Y, Cr, Cb give YUYV. A height below 1 is an empty picture, not an error.
SimdStatus ConvertPlanar411ToPacked422_8u(const uint8_t* const src[3], const int32_t srcStep[3], uint8_t* dst,
                                          int32_t dstStep, ImageSize size);

/// 15-bit RGB (red in bits 10 to 14) to studio-range BT.601. An odd last pixel gets its Y and Cb bytes. Above level 0
/// most pixels go through a 16-bit formula that can differ in the last bit.
SimdStatus ConvertRgb555ToYuyv_8u(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size);

}  // namespace drevo
