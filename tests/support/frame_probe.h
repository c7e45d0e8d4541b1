// Looking into a delivered frame, through its public interface alone.
#pragma once

#include "drevo/platform.h"
#include "support/frame_number.h"
#include "support/scratch.h"

namespace drevo::test {

FrameInfo InfoOf(IPlatformFrame& frame);

/// The number painted into a picture of 8-bit 4:2:2 or RGB; kNoFrameNumber for any other, and without a frame.
int PaintedNumber(IPlatformFrame* frame);

/// The luma of an 8-bit 4:2:2 picture, as `ffmpeg` writes "gray".
Bytes LumaOf(IPlatformFrame& frame);
Bytes PictureOf(IPlatformFrame& frame);
Bytes AudioOf(IPlatformFrame& frame);

}  // namespace drevo::test
