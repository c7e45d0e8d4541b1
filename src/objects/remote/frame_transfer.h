// Frames travel between processes by value, so one that has arrived is a local frame and outlives its sender. Its
// picture stays where it arrived, in memory that the sender writes again only once the frame has gone.
#pragma once

#include "drevo/com_ptr.h"
#include "drevo/platform.h"
#include "objects/remote/message.h"

namespace drevo {

/// The frame must stay as it is until the message has been sent.
void WriteFrame(MessageWriter& message, IPlatformFrame& frame);

/// Null when `message` fails, as it does for a picture that is smaller than its format says. Throws std::bad_alloc.
ComPtr<IPlatformFrame> ReadFrame(MessageReader& message);

}  // namespace drevo
