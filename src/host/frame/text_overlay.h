// Writes a message onto a picture, in a small font that needs no file.
#pragma once

#include <string_view>

#include "media/picture/picture_view.h"

namespace drevo {

/// Centres the lines of `text`, white on a dark box, in a picture that `CanDrawOn`. Their size follows the picture's
/// height times `scale`, and shrinks until they fit. Characters beyond ASCII show as '?'.
void DrawTextOverlay(const PictureView& picture, std::u16string_view text, double scale);

}  // namespace drevo
