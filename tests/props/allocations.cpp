/*
 * Replaces the global operator new and delete with malloc and free and counts the requests of each
 * thread separately, failed ones included.
 */
#include "props/allocations.h"

#include <cstdlib>
#include <new>

namespace {
thread_local size_t allocations = 0;
}

size_t drevo::test::AllocationCount() { return allocations; }

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size);
}

void* operator new(size_t size) {
  // Leaves the counting to the nothrow form, so a request counts once.
  if (void* block = operator new(size, std::nothrow)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
