// The size of the processor's cache, which decides when a write is large enough to bypass it.
#pragma once

#include <span>

#include "primitives/dispatch/cpu_info.h"
#include "primitives/types.h"

namespace drevo {

/// Sizes are in bytes, and 0 where unknown. Only Intel processors are asked.
struct CacheSizes {
  /// The largest data or unified cache, and why it is unknown if it is.
  int32_t largest = 0;
  SimdStatus largestStatus = SimdStatus::kCacheQueryUnsupported;

  /// The largest cache of 512 KiB or more that a descriptor byte of CPUID leaf 2 names.
  int32_t byDescriptor = 0;
  int32_t coresPerPackage = 1;
};

CacheSizes DetermineCacheSizes(const Cpu& cpu);

/// Determined on the first call and then kept.
const CacheSizes& ThisCpuCacheSizes();

/// Answers kOk, or a warning and a size of 0.
SimdStatus QueryLargestCacheSize(int32_t* size);

struct CacheDescriptor {
  uint8_t key;
  int32_t size;
};

/// The second- and third-level caches that CPUID leaf 2 can name, largest first.
std::span<const CacheDescriptor> Leaf2CacheSizeTable();

/// The size of the first entry that the processor names, or -1.
int32_t LookupLeaf2CacheSize(std::span<const CacheDescriptor> table, const Cpu& cpu = ThisCpu());

}  // namespace drevo
