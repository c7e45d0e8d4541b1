// Counts allocations, by replacing the global operator new of this test program.
#pragma once

#include <cstddef>

namespace drevo::test {

/// How often this thread has called operator new.
size_t AllocationCount();

}  // namespace drevo::test
