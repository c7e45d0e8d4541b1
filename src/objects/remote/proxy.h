// The calling side of calls between processes.
#pragma once

#include "drevo/com_ptr.h"
#include "platform/ipc/object_table.h"

namespace drevo {

/// Stands for the object of an entry, with those of its interfaces that protocol.h lists. Calls do not wait for each
/// other, so BreakWait reaches a blocked request. Every operation, QueryInterface included, answers
/// kErrServerUnavailable when the call did not get there and kErrCallFailed when no sound reply came.
ComPtr<IUnknown> MakeProxy(TableEntry entry);

constexpr bool IsRemoteFailure(HRESULT result) { return result == kErrServerUnavailable || result == kErrCallFailed; }

}  // namespace drevo
