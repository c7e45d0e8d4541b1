// Fills a picture with a colour, or lays one over it. A colour has red in its lowest byte, then green and blue.
#pragma once

#include <array>
#include <cstdint>

#include "drevo/records.h"
#include "drevo/result.h"

namespace drevo {

struct YCbCr {
  uint8_t y;
  uint8_t cb;
  uint8_t cr;
};

/// In the studio range of BT.601.
YCbCr RgbToYCbCr(uint32_t colour);

/// The four bytes of two pixels.
std::array<uint8_t, 4> RgbToYuy2Pair(uint32_t colour);
std::array<uint8_t, 4> RgbToUyvyPair(uint32_t colour);

/// Draws on YUY2, UYVY, HDYC, RGB8, RGB24, RGB32 and ARGB32, whose fourth byte is the colour's, and leaves other
/// layouts as they are. `opacity` counts in 128ths; S_FALSE for less than one.
HRESULT FillFrameColour(const VideoFormatDesc& video, uint8_t* data, uint32_t colour, double opacity);

/// Opaque black in every layout, over whole rows with their padding.
void FillFrameBlack(const VideoFormatDesc& video, uint8_t* data);

}  // namespace drevo
