#include "support/failing_allocations.h"

#include <cerrno>
#include <cstddef>
#include <new>
#include <stdexcept>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DREVO_ALLOCATOR_IS_THE_SANITIZERS 1
#endif

namespace drevo::test {
namespace {

std::atomic<bool> armed = false;
std::atomic<uint64_t> counted = 0;
std::atomic<uint64_t> failures = 0;
uint64_t failFrom = 0;  ///< Written only while `armed` is false.
uint64_t failTo = 0;
size_t leastFailing = 0;  ///< Smaller allocations neither count nor fail.
thread_local int spared = 0;

/// Of the thread that fails its own allocation: the era in which it is new, 0 for none, and which of the threads new
/// then it is, by their first allocations.
std::atomic<uint64_t> newThreadsEra = 0;
std::atomic<uint64_t> eras = 1;
std::atomic<uint64_t> newThreads = 0;
uint64_t failingThread = 0;  ///< Both written only while `newThreadsEra` is 0.
uint64_t failingAllocation = 0;
std::atomic<uint64_t> newThreadFailures = 0;
/// The era of the thread's first allocation, which of the threads new then it is, and its allocations since.
thread_local uint64_t bornIn = 0;
thread_local uint64_t bornAs = 0;
thread_local uint64_t ownAllocations = 0;

bool NewThreadFails() noexcept {
  const uint64_t era = newThreadsEra.load(std::memory_order_acquire);
  if (bornIn == 0) {
    bornIn = eras.load(std::memory_order_relaxed);
    if (bornIn == era) bornAs = newThreads.fetch_add(1, std::memory_order_relaxed);
  }
  if (era == 0 || bornIn != era || bornAs != failingThread || ownAllocations++ != failingAllocation) return false;
  newThreadFailures.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

/// Whether the allocation being made fails.
bool AllocationFails(size_t bytes) noexcept {
  if (spared > 0) return false;
  if (NewThreadFails()) return true;
  if (!armed.load(std::memory_order_acquire) || bytes < leastFailing) return false;
  const uint64_t call = counted.fetch_add(1, std::memory_order_relaxed);
  if (call < failFrom || call >= failTo) return false;
  failures.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool FailingAllocations::Available() {
#ifdef DREVO_ALLOCATOR_IS_THE_SANITIZERS
  return false;
#else
  return true;
#endif
}

FailingAllocations::FailingAllocations(uint64_t first, uint64_t count, size_t leastBytes) {
  if (armed.exchange(false)) throw std::logic_error("only one run of allocations fails at a time");
  leastFailing = leastBytes;
  counted = 0;
  failures = 0;
  failFrom = first;
  failTo = first + count < first ? UINT64_MAX : first + count;
  armed.store(true, std::memory_order_release);
}

FailingAllocations::~FailingAllocations() { armed.store(false); }

uint64_t FailingAllocations::Counted() { return counted.load(); }
uint64_t FailingAllocations::Failures() { return failures.load(); }

uint32_t SeedFrom(uint64_t count) {
  // The finish of SplitMix64, which spreads neighbouring counts over the whole range.
  uint64_t mixed = count + 0x9e3779b97f4a7c15;
  mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9;
  mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111eb;
  return static_cast<uint32_t>(mixed ^ (mixed >> 31));
}

FailingOnNewThread::FailingOnNewThread(uint64_t thread, uint64_t nth) {
  if (newThreadsEra.exchange(0) != 0) throw std::logic_error("only one new thread fails at a time");
  failingThread = thread;
  failingAllocation = nth;
  newThreads = 0;
  newThreadFailures = 0;
  newThreadsEra.store(eras.fetch_add(1) + 1, std::memory_order_release);
}

// Threads that allocate for the first time from now on are born in an era that no run names.
FailingOnNewThread::~FailingOnNewThread() {
  newThreadsEra.store(0);
  eras.fetch_add(1);
}

uint64_t FailingOnNewThread::Failures() { return newThreadFailures.load(); }

FailingAllocations::Spared::Spared() { ++spared; }
FailingAllocations::Spared::~Spared() { --spared; }

}  // namespace drevo::test

#ifndef DREVO_ALLOCATOR_IS_THE_SANITIZERS

extern "C" {

void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* block, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);

#define DREVO_INTERPOSED __attribute__((visibility("default")))

DREVO_INTERPOSED void* malloc(size_t bytes) {
  return drevo::test::AllocationFails(bytes) ? (errno = ENOMEM, nullptr) : __libc_malloc(bytes);
}

DREVO_INTERPOSED void* calloc(size_t count, size_t bytes) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, bytes, &total)) total = SIZE_MAX;
  return drevo::test::AllocationFails(total) ? (errno = ENOMEM, nullptr) : __libc_calloc(count, bytes);
}

DREVO_INTERPOSED void* realloc(void* block, size_t bytes) {
  // A realloc to nothing frees, which never fails.
  if (block && bytes == 0) return __libc_realloc(block, bytes);
  return drevo::test::AllocationFails(bytes) ? (errno = ENOMEM, nullptr) : __libc_realloc(block, bytes);
}

DREVO_INTERPOSED int posix_memalign(void** block, size_t alignment, size_t bytes) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  // The C library leaves its word in errno as well, as its malloc does.
  if (drevo::test::AllocationFails(bytes)) return errno = ENOMEM;
  void* const allocated = __libc_memalign(alignment, bytes);
  if (!allocated) return ENOMEM;
  *block = allocated;
  return 0;
}

DREVO_INTERPOSED void* aligned_alloc(size_t alignment, size_t bytes) {
  return drevo::test::AllocationFails(bytes) ? (errno = ENOMEM, nullptr) : __libc_memalign(alignment, bytes);
}

DREVO_INTERPOSED void* memalign(size_t alignment, size_t bytes) {
  return drevo::test::AllocationFails(bytes) ? (errno = ENOMEM, nullptr) : __libc_memalign(alignment, bytes);
}

}  // extern "C"

#endif
