// When an image copy or fill bypasses the cache, and the two routines that take that decision as an argument.
#pragma once

#include "primitives/dispatch/streaming.h"
#include "primitives/image/pixel/region.h"

namespace drevo {

/// Level 1 streams every image above 1 MiB, whatever the cache; the other levels decide as for a vector.
StoreMode ImageCopyStoreMode(size_t bytes, SimdLevel level = SimdCpuLevel(),
                             const CacheSizes& cache = ThisCpuCacheSizes());

/// Streams an image above kStreamingThreshold that is at least as large as the largest cache. Level 0 never streams.
StoreMode ImageFillStoreMode(size_t bytes, SimdLevel level = SimdCpuLevel(),
                             const CacheSizes& cache = ThisCpuCacheSizes());

// Neither checks its arguments.
void CopyImageRows_8u(PixelRows<const uint8_t> src, PixelRows<uint8_t> dst, ImageSize size, StoreMode mode);
void FillImageRows_8u(const uint8_t* pixel, PixelRows<uint8_t> dst, ImageSize size, StoreMode mode);

}  // namespace drevo
