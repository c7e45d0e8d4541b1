// What the packs of a DV frame say about the picture decoded from it.
#pragma once

#include <span>

#include "media/ffmpeg/api.h"

namespace drevo {

/// Whose reading of the packs applies: our own decoder's, or that of FFmpeg's DV path.
enum class DvReading { kOwnDecoder, kFFmpeg };

/// Sets the scan and the sample aspect, which the packs tell better than FFmpeg does. Leaves them as they are when
/// `frame` is too short to be a DV frame. Our own decoder takes 720-line DV as progressive whatever its packs say.
void DescribeFromDvPacks(AVFrame& picture, std::span<const uint8_t> frame, DvReading reading);

}  // namespace drevo
