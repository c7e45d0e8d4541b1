// Between FFmpeg's pixel and sample formats and the layouts that we deliver.
//
// A pixel format is an int here, because it may also be `kFourccV210`, which FFmpeg has no pixel format for.
#pragma once

#include <cstdint>

#include "media/ffmpeg/api.h"

namespace drevo {

/// The `bitsPerSample` that samples of this format are delivered with: 16 (also for packed unsigned 8-bit), 32, -32 for
/// float or 64 for double; 0 for any other format.
int SampleFormatBits(int sampleFormat, bool* planar = nullptr);

/// The layout that pictures of this format are delivered in; 0 when they need a conversion that the scaler cannot do.
uint32_t PixelFormatToFourcc(int pixelFormat, bool* needsConversion = nullptr);

/// AV_PIX_FMT_NONE when there is none.
int FourccToPixelFormat(uint32_t fourcc);

}  // namespace drevo
