// The serving side of calls between processes.
#pragma once

#include "drevo/unknown.h"
#include "platform/ipc/channel.h"

namespace drevo {

/// Carries out on `object` the calls that come through `channel`, until that ends or brings a malformed one.
/// Property calls go to the object's IMProps2 if it has one, whichever of the two the caller holds.
void ServeCalls(IUnknown& object, Channel& channel);

}  // namespace drevo
