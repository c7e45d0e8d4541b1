// The time record of a frame, whichever of its interfaces one holds.
#pragma once

#include "drevo/com_ptr.h"
#include "drevo/platform.h"

namespace drevo {

/// All zero for null and for an object that is no frame.
inline FrameTimeRecord GetFrameTime(IUnknown* frame) {
  FrameTimeRecord time;
  if (const ComPtr<IPlatformFrame> platformFrame = Query<IPlatformFrame>(frame)) platformFrame->GetTime(&time);
  return time;
}

}  // namespace drevo
