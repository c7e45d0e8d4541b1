/*
 * Copies image regions row by row. The entry points whose pixels keep their size share CopyImage,
 * which checks the arguments, picks a store mode from the size of the whole region and passes it
 * to CopyImageRows_8u. The copy from three to four bytes goes through ProcessRows instead, with a
 * row kernel chosen for the processor level. On both paths ForEachRow merges rows without gaps
 * into one long row.
 */
#include "primitives/image/pixel/copy.h"

#include "primitives/image/pixel/image_streaming.h"
#include "primitives/image/pixel/row_kernels.h"
#include "primitives/vector/memory.h"

namespace drevo {
namespace {

void CopyRow_8u_C3AC4_Generic(size_t pixels, const uint8_t* src, uint8_t* dst) {
  // Copying exactly three bytes leaves the fourth byte of each destination pixel untouched.
  for (size_t x = 0; x < pixels; ++x) std::memcpy(dst + 4 * x, src + 3 * x, 3);
}

constexpr SimdDispatchTable kCopyRow_8u_C3AC4{CopyRow_8u_C3AC4_Generic, CopyRow_8u_C3AC4_Generic,
                                              CopyRow_8u_C3AC4_Ssse3, CopyRow_8u_C3AC4_Ssse3, CopyRow_8u_C3AC4_Ssse3};

SimdStatus CopyImage(const void* src, int32_t srcStep, void* dst, int32_t dstStep, ImageSize size, size_t pixelBytes) {
  if (const SimdStatus status = CheckRegion(size, src, dst); IsError(status)) return status;
  // The check has to come first, because PixelCount converts the width to size_t, where a negative
  // one would turn huge.
  CopyImageRows_8u({static_cast<const uint8_t*>(src), srcStep, pixelBytes},
                   {static_cast<uint8_t*>(dst), dstStep, pixelBytes}, size,
                   ImageCopyStoreMode(PixelCount(size) * pixelBytes));
  return SimdStatus::kOk;
}

}  // namespace

StoreMode ImageCopyStoreMode(size_t bytes, SimdLevel level, const CacheSizes& cache) {
  if (level != SimdLevel::kSse3) return CopyStoreMode(bytes, level, cache);
  return bytes > 2 * kStreamingThreshold ? StoreMode::kStreaming : StoreMode::kCached;
}

void CopyImageRows_8u(PixelRows<const uint8_t> src, PixelRows<uint8_t> dst, ImageSize size, StoreMode mode) {
  constexpr size_t kCacheLineBytes = 64;
  const auto copyRow = [&](size_t pixels, const uint8_t* from, uint8_t* to) {
    const size_t bytes = pixels * dst.pixelBytes;
    // A row under 64 bytes stays cached even when the image streams: ten four-byte pixels make 40
    // bytes. Rows without gaps arrive merged, so there the limit applies to the whole image.
    CopyBlock_8u(from, to, bytes, bytes < kCacheLineBytes ? StoreMode::kCached : mode);
  };
  ForEachRow(size, copyRow, src, dst);
}

SimdStatus CopyImage_8u_C1(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size) {
  return CopyImage(src, srcStep, dst, dstStep, size, 1);
}

SimdStatus CopyImage_16u_C1(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, ImageSize size) {
  return CopyImage(src, srcStep, dst, dstStep, size, 2);
}

SimdStatus CopyImage_8u_C4(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size) {
  return CopyImage(src, srcStep, dst, dstStep, size, 4);
}

SimdStatus CopyImage_8u_C3AC4(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size) {
  return ProcessRows(size, kCopyRow_8u_C3AC4.Current(), PixelRows{src, srcStep, 3}, PixelRows{dst, dstStep, 4});
}

}  // namespace drevo
