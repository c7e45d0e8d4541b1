// Makes a new frame that shows another turned by a quarter.
#pragma once

#include "drevo/com_ptr.h"
#include "drevo/platform.h"
#include "media/picture/quarter_turn.h"

namespace drevo {

/// The new frame has the time record and the pixel layout of `source`, and RGB is bottom-up. Its picture is `*target`
/// if that is a usable format, and otherwise the source's own, turned. With `copyAttributes` it also gets the audio
/// and the named data and texts, such as captions.
///
/// E_NOTIMPL, before anything is allocated, for a layout that cannot be turned. `turned` is set only on success.
HRESULT RotateVideoFrame(IPlatformBufferAllocator* allocator, TurnDirection direction, IPlatformMediaFrame* source,
                         ComPtr<IPlatformMediaFrame>& turned, const VideoFormatDesc* target, bool copyAttributes);

}  // namespace drevo
