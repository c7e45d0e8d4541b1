// What a pixel layout code says about the bytes of a picture.
#pragma once

#include <cstdint>

#include "drevo/records.h"

namespace drevo {

/// v210 packs its pixels in groups.
inline constexpr int32_t kV210GroupPixels = 6;
inline constexpr int32_t kV210GroupBytes = 16;

/// One plane. RGB565 and RGB555 do not count: nothing delivers them.
bool IsPackedFourcc(uint32_t fourcc);
bool IsPlanarVideoFormat(uint32_t fourcc);
bool IsRGBVideoFormat(uint32_t fourcc);
/// YUY2, YVYU, UYVY or HDYC: two pixels in four bytes.
bool IsPacked422(uint32_t fourcc);

/// 0 for an unknown code and for NV12.
int32_t GetBitsPerPixel(uint32_t fourcc);

/// The shortest row of the first plane that holds `width` pixels; 0 for an unknown code.
int32_t GetRowBytes(uint32_t fourcc, int32_t width);
/// The pixels that a row has room for; 0 for an unknown code.
int32_t GetWidthFromRowBytes(uint32_t fourcc, int32_t rowBytes);

/// The planes of a picture whose first plane has `rows` rows of `rowBytes`, as they follow each other in memory.
struct PlaneLayout {
  int count = 1;
  int32_t rowBytes[3] = {};
  int64_t offset[3] = {};
  int64_t totalBytes = 0;
};
PlaneLayout GetPlaneLayout(uint32_t fourcc, int32_t rowBytes, int32_t rows);

}  // namespace drevo
