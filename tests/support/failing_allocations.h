// Allocations that fail as they do when the memory of a process runs out: from the `first`-th one counted on, `count`
// in a row answer null, or throw std::bad_alloc from operator new, which asks the C library's malloc.
//
//   const FailingAllocations failing(1000, 50);
//   EXPECT_EQ(host.AtIndex(7).Number(), 7);   // or a failure, never another frame
//
// It takes the place of the C library's malloc, calloc, realloc, posix_memalign, aligned_alloc and memalign in the
// test program, so that the module, FFmpeg and every library meet it through their own calls, on every thread. A
// program that uses it is linked with failing_allocations.list as a list of dynamic symbols. The sanitizers keep the
// allocator for themselves, so there it is not `Available` and nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drevo::test {

class FailingAllocations {
 public:
  static bool Available();

  /// Counts from now on; allocations `first` to `first + count - 1` fail, where 0 is the next one. Where `leastBytes`
  /// is given, only allocations of that many bytes or more count and fail, as in an address space that is nearly
  /// full, where the small ones still find room among the blocks that the C library holds.
  FailingAllocations(uint64_t first, uint64_t count, size_t leastBytes = 0);
  /// Nothing fails any more.
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  /// The allocations counted, and those that failed, since the last one was armed.
  static uint64_t Counted();
  static uint64_t Failures();

  /// While one lives, the allocations of its thread neither count nor fail: for the checks of the test itself.
  class Spared {
   public:
    Spared();
    ~Spared();
    Spared(const Spared&) = delete;
    Spared& operator=(const Spared&) = delete;
  };
};

/// While one lives, the `thread`-th (from 0) of the threads that make their first allocation meanwhile, as threads
/// started meanwhile do, finds no memory at its own `nth` allocation, counted from 0: a failure at one place in one
/// thread's own work, however the threads interleave.
class FailingOnNewThread {
 public:
  FailingOnNewThread(uint64_t thread, uint64_t nth);
  ~FailingOnNewThread();
  FailingOnNewThread(const FailingOnNewThread&) = delete;
  FailingOnNewThread& operator=(const FailingOnNewThread&) = delete;

  /// The allocations that failed since the last one was made.
  static uint64_t Failures();
};

/// A seed for a generator that draws where allocations fail, made from their count. The count is mixed first: a linear
/// generator seeded with a small number draws a multiple of it first, which would be the first allocation every time.
uint32_t SeedFrom(uint64_t count);

}  // namespace drevo::test
