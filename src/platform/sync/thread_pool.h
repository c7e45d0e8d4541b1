// The process-wide pool for work that runs beside its caller.
#pragma once

#include <functional>

#include "drevo/result.h"

namespace drevo {

/// Runs `work` on another thread. Items may block: the pool grows so that none waits for another, and shrinks when
/// idle. The module stays locked until `work` has run and been destroyed. After a failure `work` will not run.
HRESULT QueueWork(std::function<void()> work);

/// Calls `work` with 0 to `count` - 1 on this thread and the pool's, and returns when all calls have.
/// `work` must not throw.
void RunInParallel(int count, const std::function<void(int)>& work);

/// The number of processors that this process may run on; at least 1.
int ProcessorCount();

}  // namespace drevo
