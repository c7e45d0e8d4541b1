// Between the packed 10-bit layouts, which the scaler does not know, and planes of 16-bit words, which it does.
#pragma once

#include "media/ffmpeg/api.h"
#include "media/picture/picture_view.h"

namespace drevo {

constexpr bool IsTenBit(uint32_t fourcc) { return fourcc == kFourccV210 || fourcc == kFourccR210; }

// `planes` has the size of the view, with its width rounded up to whole v210 groups; it is YUV422P10 for v210 and
// GBRP10 for r210.
void UnpackTenBit(const PictureView& from, AVFrame& planes);
/// Keeps v210 off the codes that serial video reserves, and fills its last group with black, also in `planes`.
void PackTenBit(AVFrame& planes, const PictureView& to);

}  // namespace drevo
