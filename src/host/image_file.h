// Loads a still picture.
#pragma once

#include <string_view>

#include "host/frame/frame_contents.h"

namespace drevo {

/// The first picture of anything that FFmpeg reads, top-down: premultiplied ARGB32 when it can have transparency, else
/// RGB32. `kErrCannotOpen` when there is none. Throws std::bad_alloc.
HRESULT LoadImageFile(std::u16string_view path, FrameContents& contents);

}  // namespace drevo
