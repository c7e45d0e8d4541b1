// The device files through which a process without a window reaches a graphics adapter.
#pragma once

#include "platform/os/file.h"

namespace drevo {

/// The node of the adapter with this index, counted from 0; none when there is no such adapter or no right to use it.
Descriptor OpenRenderNode(int adapter);

}  // namespace drevo
