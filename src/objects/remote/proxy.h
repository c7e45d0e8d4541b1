// The calling side of calls between processes.
#pragma once

#include "drevo/com_ptr.h"
#include "platform/ipc/object_table.h"

namespace drevo {

/// Stands for the object of an entry, with those of its interfaces that protocol.h lists. Calls do not wait for each
/// other, so BreakWait reaches a blocked request; it cuts off, half a second later, those that the server has not
/// ended. A request for a frame waits for its reply half a second longer than its own limit, an open as long as it
/// takes, and every other call 20 s. Every operation, QueryInterface included, answers kErrServerUnavailable when the
/// call did not get there and kErrCallFailed when no sound reply came in time.
ComPtr<IUnknown> MakeProxy(TableEntry entry);

constexpr bool IsRemoteFailure(HRESULT result) { return result == kErrServerUnavailable || result == kErrCallFailed; }

}  // namespace drevo
