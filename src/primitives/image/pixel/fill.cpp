/*
 * Fills image regions with one pixel value. FillImage checks the arguments, derives the store mode
 * from the total size and calls FillImageRows_8u. That sends one-byte pixels to the plain byte
 * fill and expands larger ones into a PixelPattern, which FillRow then lays along each row.
 */
#include "primitives/image/pixel/fill.h"

#include "primitives/image/pixel/image_streaming.h"
#include "primitives/image/pixel/pixel_pattern.h"
#include "primitives/vector/memory.h"

namespace drevo {
namespace {

// Writes an unaligned head, then aligned blocks of 48 bytes, then the rest. With 5 head bytes in a
// row of 100, one block reaches byte 53 and the last 47 bytes are copied.
template <StoreMode kMode>
void FillRow(const PixelPattern& pattern, uint8_t* row, size_t bytes) {
  // Streaming stores need aligned addresses; the minimum keeps a very short row from being
  // overrun.
  size_t done = std::min(BytesToAlignment(row), bytes);
  std::memcpy(row, pattern.At(0), done);

  // The head may end inside a pixel, so the pattern is taken up at that phase. As 48 is a multiple
  // of 3 and 4, the same three vectors fit every block, and the tail too.
  const uint8_t* period = pattern.At(done);
  const __m128i first = Load(period);
  const __m128i second = Load(period + kVectorBytes);
  const __m128i third = Load(period + 2 * kVectorBytes);
  for (; done + PixelPattern::kPeriod <= bytes; done += PixelPattern::kPeriod) {
    StoreVector<kMode>(row + done, first);
    StoreVector<kMode>(row + done + kVectorBytes, second);
    StoreVector<kMode>(row + done + 2 * kVectorBytes, third);
  }
  std::memcpy(row + done, period, bytes - done);
  FinishStores(kMode);
}

SimdStatus FillImage(const uint8_t* pixel, PixelRows<uint8_t> dst, ImageSize size) {
  if (const SimdStatus status = CheckRegion(size, dst.first, pixel); IsError(status)) return status;
  FillImageRows_8u(pixel, dst, size, ImageFillStoreMode(PixelCount(size) * dst.pixelBytes));
  return SimdStatus::kOk;
}

}  // namespace

StoreMode ImageFillStoreMode(size_t bytes, SimdLevel level, const CacheSizes& cache) {
  // If the cache size could not be determined, the fill stays cached.
  const bool outgrowsCache = cache.largestStatus == SimdStatus::kOk && bytes >= static_cast<size_t>(cache.largest);
  const bool streams = level != SimdLevel::kGeneric && bytes > kStreamingThreshold && outgrowsCache;
  return streams ? StoreMode::kStreaming : StoreMode::kCached;
}

void FillImageRows_8u(const uint8_t* pixel, PixelRows<uint8_t> dst, ImageSize size, StoreMode mode) {
  if (dst.pixelBytes == 1) {
    return ForEachRow(
        size, [&](size_t bytes, uint8_t* row) { FillBlock_8u(*pixel, row, bytes, mode); }, dst);
  }
  // The pattern copies the pixel before any row is written, so `pixel` may even point into the
  // image.
  const PixelPattern pattern({pixel, dst.pixelBytes});
  const auto fillRow = mode == StoreMode::kStreaming ? FillRow<StoreMode::kStreaming> : FillRow<StoreMode::kCached>;
  ForEachRow(
      size, [&](size_t pixels, uint8_t* row) { fillRow(pattern, row, pixels * dst.pixelBytes); }, dst);
}

SimdStatus FillImage_8u_C1(uint8_t value, uint8_t* image, int32_t step, ImageSize size) {
  return FillImage(&value, {image, step, 1}, size);
}

SimdStatus FillImage_8u_C3(const uint8_t* pixel, uint8_t* image, int32_t step, ImageSize size) {
  return FillImage(pixel, {image, step, 3}, size);
}

SimdStatus FillImage_8u_C4(const uint8_t* pixel, uint8_t* image, int32_t step, ImageSize size) {
  return FillImage(pixel, {image, step, 4}, size);
}

}  // namespace drevo
