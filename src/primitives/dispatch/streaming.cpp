/*
 * Weighs the size of a write against the cache to choose between cached and streaming stores.
 */
#include "primitives/dispatch/streaming.h"

namespace drevo {
namespace {

StoreMode StreamIf(bool condition) { return condition ? StoreMode::kStreaming : StoreMode::kCached; }

}  // namespace

StoreMode FillStoreMode(size_t bytes, SimdLevel level, const CacheSizes& cache) {
  const size_t cacheBytes = cache.byDescriptor;
  // An unknown cache size must be caught here, because any write would pass a comparison with 0.
  if (level == SimdLevel::kGeneric || cacheBytes == 0) return StoreMode::kCached;
  return StreamIf(bytes > kStreamingThreshold && bytes >= cacheBytes);
}

StoreMode CopyStoreMode(size_t bytes, SimdLevel level, const CacheSizes& cache) {
  const size_t cacheBytes = cache.byDescriptor;
  if (level == SimdLevel::kGeneric || cacheBytes == 0) return StoreMode::kCached;
  if (level == SimdLevel::kSse3) {
    // With a 4 MiB cache and two cores, the limit is 4 / 2 / 2 = 1 MiB; the core count must not be
    // 0.
    return StreamIf(bytes >= kStreamingThreshold && bytes >= cacheBytes / cache.coresPerPackage / 2);
  }
  return StreamIf(bytes >= 2 * kStreamingThreshold && bytes >= cacheBytes / 2);
}

}  // namespace drevo
