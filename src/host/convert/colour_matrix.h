// Between the colours of standard and of high definition, without the losses of a detour through RGB.
#pragma once

#include "media/picture/picture_view.h"

namespace drevo {

enum class ColourMatrix { kBt601, kBt709 };

/// Rewrites an 8-bit 4:2:2 picture of the other matrix in `target`.
void ChangeColourMatrix(const PictureView& picture, ColourMatrix target);

}  // namespace drevo
