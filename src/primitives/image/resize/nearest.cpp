/*
 * Copies, for each destination pixel, the source pixel that the two index tables name, without
 * arithmetic or work rows.
 */
#include <cstring>

#include "primitives/image/resize/kernels.h"

namespace drevo::resize {
namespace {

// Pixels lie `pixelBytes` apart but `kCopiedBytes` are copied: with 3 channels in a stride of 4,
// byte samples advance by 4 and copy 3, so the fourth destination byte survives.
template <size_t kCopiedBytes>
void CopyNearestPixels(const Job job, size_t pixelBytes) {
  for (int32_t y = 0; y < job.dstSize.height; ++y) {
    const uint8_t* src = job.src + job.rows.index[y] * job.srcStep;
    uint8_t* dst = job.dst + y * job.dstStep;
    for (int32_t x = 0; x < job.dstSize.width; ++x) {
      std::memcpy(dst + x * pixelBytes, src + job.columns.index[x] * pixelBytes, kCopiedBytes);
    }
  }
}

/// Samples move as bytes, so a float keeps all its bits.
template <size_t kSampleBytes>
void ResizeNearest(const Job& job) {
  const size_t pixelBytes = job.layout.stride * kSampleBytes;
  switch (job.layout.channels) {
    case 1: return CopyNearestPixels<kSampleBytes>(job, pixelBytes);
    case 3: return CopyNearestPixels<3 * kSampleBytes>(job, pixelBytes);
    default: return CopyNearestPixels<4 * kSampleBytes>(job, pixelBytes);
  }
}

}  // namespace

// In the order of ElementType, by sample size.
KernelsByType NearestKernels() { return {ResizeNearest<1>, ResizeNearest<2>, ResizeNearest<4>, ResizeNearest<2>}; }

}  // namespace drevo::resize
