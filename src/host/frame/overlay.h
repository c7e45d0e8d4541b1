// Lays an image with transparency over a picture.
#pragma once

#include "media/picture/picture_view.h"

namespace drevo {

/// 8-bit 4:2:2, RGB24, RGB32 and ARGB32.
bool CanDrawOn(uint32_t fourcc);

/// `image` is premultiplied ARGB32 and has its top left corner at `x`, `y`; what lies outside `picture` is left out.
/// `opacity` is from 0 to 1.
void DrawOverlay(const PictureView& picture, const PictureView& image, int32_t x, int32_t y, double opacity);

}  // namespace drevo
