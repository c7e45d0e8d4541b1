// Draws a picture into another, turned by a quarter and scaled to fit.
#pragma once

#include <cstdint>

#include "drevo/records.h"
#include "drevo/result.h"

namespace drevo {

/// Right is clockwise.
enum class TurnDirection { kRight, kLeft };

/// 8-bit packed 4:2:2, RGB24, RGB32 and ARGB32.
bool CanTurnLayout(uint32_t fourcc);

/// `video` with its size and its aspect exchanged, and a positive height. The other fields stay.
VideoFormatDesc TurnedShape(VideoFormatDesc video);

/// Both pictures have the layout of `from`; E_NOTIMPL, with nothing drawn, unless that can be turned. The turned
/// picture is fitted by the source's `scaleType`, else the destination's, else letter-boxed, and the rest is black.
/// With `interlaced`, each field is turned into the same field.
///
/// The turn is about the picture's corner and not about its corner pixel, so the result lies one sample lower (left) or
/// further right (right), behind a black edge. In 4:2:2 that edge is two pixels wide, and the left one is always there.
HRESULT RotateFrameQuarterTurn(const uint8_t* source, uint8_t* destination, const VideoFormatDesc& from,
                               const VideoFormatDesc& to, TurnDirection direction, bool interlaced);

}  // namespace drevo
