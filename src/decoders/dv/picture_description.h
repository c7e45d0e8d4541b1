// What the packs of a DV frame say about the picture decoded from it.
#pragma once

#include <span>

#include "media/ffmpeg/api.h"

namespace drevo {

/// Sets the scan and the sample aspect, which the packs tell better than FFmpeg does. Leaves them as they are when
/// `frame` is too short to be a DV frame.
void DescribeFromDvPacks(AVFrame& picture, std::span<const uint8_t> frame);

}  // namespace drevo
