// Reads a frame of any implementation.
#pragma once

#include "host/frame/frame_contents.h"

namespace drevo {

/// A frame of ours shares its picture with `contents`. Any other is copied through its interfaces, with the named
/// items that it can list. E_NOINTERFACE for an object that is no frame. Throws std::bad_alloc.
HRESULT ReadFrameContents(IUnknown* frame, FrameContents& contents);

}  // namespace drevo
