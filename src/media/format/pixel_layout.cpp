#include "media/format/pixel_layout.h"

#include "primitives/arithmetic.h"

namespace drevo {
namespace {

enum LayoutClass { kPacked = 1, kPlanar = 2, kRgb = 4, kPairs = 8 };

struct Layout {
  uint32_t fourcc = 0;
  int classes = 0;
  int32_t bitsPerPixel = 0;
  /// Rows are whole blocks; without these they are whole 32-bit words.
  int32_t blockPixels = 0;
  int32_t blockBytes = 0;
};

constexpr Layout kLayouts[] = {
    {kFourccUYVY, kPacked | kPairs, 16},
    {kFourccHDYC, kPacked | kPairs, 16},
    {kFourccYUY2, kPacked | kPairs, 16},
    {kFourccYVYU, kPacked | kPairs, 16},
    {kFourccV210, kPacked, 20, 48, 128},
    {kFourccR210, kPacked | kRgb, 32, 64, 256},
    {kFourccARGB32, kPacked | kRgb, 32},
    {kFourccRGB32, kPacked | kRgb, 32},
    {kFourccRGB24, kPacked | kRgb, 24},
    {kFourccRGB8, kPacked | kRgb, 8},
    {kFourccRGB565, kRgb, 16},
    {kFourccRGB555, kRgb, 16},
    {kFourccI420, kPlanar, 12, 1, 1},
    {kFourccYV12, kPlanar, 12, 1, 1},
    {kFourccNV12, kPlanar, 0, 1, 1},
    {kFourccY422, kPlanar, 16, 1, 1},
    {kFourccY444, kPlanar, 24, 1, 1},
    {kFourccYVU9, 0, 9},
    {kFourccIYU2, 0, 24},
};

Layout LayoutOf(uint32_t fourcc) {
  for (const Layout& layout : kLayouts) {
    if (layout.fourcc == fourcc) return layout;
  }
  return {};
}

constexpr int32_t HalfUp(int32_t value) { return value - value / 2; }

}  // namespace

bool IsPackedFourcc(uint32_t fourcc) { return LayoutOf(fourcc).classes & kPacked; }
bool IsPlanarVideoFormat(uint32_t fourcc) { return LayoutOf(fourcc).classes & kPlanar; }
bool IsRGBVideoFormat(uint32_t fourcc) { return LayoutOf(fourcc).classes & kRgb; }
bool IsPacked422(uint32_t fourcc) { return LayoutOf(fourcc).classes & kPairs; }
int32_t GetBitsPerPixel(uint32_t fourcc) { return LayoutOf(fourcc).bitsPerPixel; }

int32_t GetRowBytes(uint32_t fourcc, int32_t width) {
  const Layout layout = LayoutOf(fourcc);
  const int64_t pixels = width;
  if (layout.blockPixels) {
    return Saturate<int32_t>((pixels + layout.blockPixels - 1) / layout.blockPixels * layout.blockBytes);
  }
  return Saturate<int32_t>((layout.bitsPerPixel * pixels / 8 + 3) / 4 * 4);
}

int32_t GetWidthFromRowBytes(uint32_t fourcc, int32_t rowBytes) {
  const Layout layout = LayoutOf(fourcc);
  if (layout.blockPixels) return rowBytes / layout.blockBytes * layout.blockPixels;
  return layout.bitsPerPixel ? static_cast<int32_t>(int64_t{rowBytes} * 8 / layout.bitsPerPixel) : 0;
}

PlaneLayout GetPlaneLayout(uint32_t fourcc, int32_t rowBytes, int32_t rows) {
  PlaneLayout planes{.rowBytes = {rowBytes}, .totalBytes = int64_t{rowBytes} * rows};
  if (!IsPlanarVideoFormat(fourcc)) return planes;

  const bool interleavedChroma = fourcc == kFourccNV12;
  const int32_t chromaRowBytes = interleavedChroma || fourcc == kFourccY444 ? rowBytes : HalfUp(rowBytes);
  const int32_t chromaRows = fourcc == kFourccY422 || fourcc == kFourccY444 ? rows : HalfUp(rows);
  planes.count = interleavedChroma ? 2 : 3;
  for (int plane = 1; plane < planes.count; ++plane) {
    planes.rowBytes[plane] = chromaRowBytes;
    planes.offset[plane] = planes.totalBytes;
    planes.totalBytes =
        Saturate<int64_t>(static_cast<uint64_t>(planes.totalBytes) + int64_t{chromaRowBytes} * chromaRows);
  }
  return planes;
}

}  // namespace drevo
