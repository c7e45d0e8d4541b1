// The hosting platform's service object, of which the process has one.
#pragma once

#include "drevo/platform.h"

namespace drevo {

/// The service object, created on first use and kept for good; not counted for the caller. Null when it cannot be
/// created, in which case the next call tries again.
IPlatformService* GetPlatformFactory();

/// Its allocator, on the same terms.
IPlatformBufferAllocator* GetBufferAllocator();

}  // namespace drevo
