// Part of a packed picture, seen from its top row down however it is stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drevo/platform.h"

namespace drevo {

struct PictureView {
  uint32_t fourcc = 0;
  uint8_t* top = nullptr;
  ptrdiff_t step = 0;  ///< From one row to the one below it.
  int32_t width = 0;
  int32_t rows = 0;

  bool IsEmpty() const { return width < 1 || rows < 1; }
  uint8_t* Row(int32_t row) const { return top + row * step; }

  PictureView Rows(int32_t first, int32_t count) const { return {fourcc, Row(first), step, width, count}; }
  /// 0 is the top field.
  PictureView Field(int32_t parity) const { return {fourcc, Row(parity), 2 * step, width, (rows + 1 - parity) / 2}; }
};

PictureView ViewOf(const VideoFormatDesc& video, uint8_t* data);
/// As much of `rect` as `CropVideoFormat` keeps.
PictureView ViewOf(const VideoFormatDesc& video, uint8_t* data, const FrameRect& rect);

/// The bytes of `width` pixels, to the end of the last group of pixels and without any padding of the row.
int64_t PixelBytes(uint32_t fourcc, int32_t width);

/// Between views of one layout and size.
void CopyPixels(const PictureView& from, const PictureView& to);

/// Where the samples lie in the four bytes of a pair of 8-bit 4:2:2 pixels. The second luma follows two bytes later.
struct PairLayout {
  int luma;
  int cb;
  int cr;

  static constexpr PairLayout Of(uint32_t fourcc) {
    return fourcc == kFourccYUY2   ? PairLayout{0, 1, 3}
           : fourcc == kFourccYVYU ? PairLayout{0, 3, 1}
                                   : PairLayout{1, 0, 2};
  }
};

}  // namespace drevo
