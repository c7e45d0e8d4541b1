// Whole pages, and copying that survives a bad address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drevo {

inline constexpr size_t kPageSize = 4096;

/// Zeroed memory that starts on a page; null on failure.
uint8_t* AllocatePages(size_t bytes);
void FreePages(uint8_t* pages, size_t bytes);

/// False when part of either range cannot be reached; the destination may then be partly written. Where a sandbox
/// forbids the system call that checks, these are a plain copy and fill.
bool TryCopyMemory(void* destination, const void* source, size_t bytes);
bool TryFillMemory(void* destination, uint8_t value, size_t bytes);

}  // namespace drevo
