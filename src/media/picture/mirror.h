// Turns pictures, and rows of any kind, round in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drevo/records.h"
#include "drevo/result.h"

namespace drevo {

enum MirrorMode : int32_t { kMirrorLeftRight = 1, kMirrorUpsideDown = 2, kMirrorBoth = 3 };

/// An interlaced picture that is turned upside down also moves by a row, so that its field order stays. E_NOTIMPL, with
/// the picture untouched, for planar and unknown layouts and for v210 from left to right.
HRESULT MirrorFrame(uint8_t* data, const VideoFormatDesc& video, MirrorMode mode);

/// Moves every stored row but the first to the place before it, into the other field. The last row stays as well.
void ShiftUpOneRow(uint8_t* data, const VideoFormatDesc& video);

/// Reverses the order of the whole rows in `totalBytes`. With one sample of every channel as the row, plays a block of
/// audio backwards.
void FlipRowsVertically(uint8_t* data, size_t totalBytes, size_t rowBytes);

}  // namespace drevo
