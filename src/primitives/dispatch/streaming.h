// Streaming stores bypass the cache. They suit a write that would only push everything else out of it; a smaller one is
// better left in the cache for the next stage.
//
// The decisions are pure functions and the kernels take the answer as an argument, so that tests reach both paths on
// any processor.
#pragma once

#include <emmintrin.h>

#include "primitives/dispatch/cache_size.h"
#include "primitives/dispatch/simd_level.h"
#include "primitives/unaligned.h"

namespace drevo {

enum class StoreMode { kCached, kStreaming };

/// No write of up to this size is worth streaming.
inline constexpr size_t kStreamingThreshold = 512 * 1024;

/// Streams a fill above kStreamingThreshold that is at least as large as the cache. Level 0 never streams.
StoreMode FillStoreMode(size_t bytes, SimdLevel level = SimdCpuLevel(), const CacheSizes& cache = ThisCpuCacheSizes());

/// Streams a copy of at least half the cache: at level 1 from 512 KiB and against one core's share of the cache, at the
/// higher levels from 1 MiB and against all of it. Level 0 never streams.
StoreMode CopyStoreMode(size_t bytes, SimdLevel level = SimdCpuLevel(), const CacheSizes& cache = ThisCpuCacheSizes());

/// A streaming store needs a 16-byte aligned address, and the pass must end with FinishStores.
template <StoreMode kMode, typename Vector>
[[gnu::always_inline]] inline void StoreVector(void* to, Vector value) {
  if constexpr (kMode == StoreMode::kStreaming) {
    _mm_stream_si128(static_cast<__m128i*>(to), value);
  } else {
    Store(to, value);
  }
}

/// Orders streaming stores before whatever the caller does next; releasing a lock would not.
[[gnu::always_inline]] inline void FinishStores(StoreMode mode) {
  if (mode == StoreMode::kStreaming) _mm_sfence();
}

/// The distance from `address` up to the next 16-byte boundary: 0 when it lies on one.
[[gnu::always_inline]] inline size_t BytesToAlignment(const void* address) {
  return -reinterpret_cast<uintptr_t>(address) % kVectorBytes;
}

}  // namespace drevo
