/*
 * Rewrites four-byte pixels row by row, either permuting their bytes through a kernel chosen by
 * CPU level or setting a single byte in each.
 */
#include "primitives/image/pixel/channels.h"

#include "primitives/dispatch/simd_level.h"
#include "primitives/image/pixel/region.h"
#include "primitives/image/pixel/row_kernels.h"

namespace drevo {
namespace {

constexpr int32_t kChannels = 4;

void ReorderRow_8u_C4_Generic(size_t pixels, uint8_t* row, const int32_t* order) {
  // Local copies, because a write through the uint8_t pointer `row` could alias `order` and would
  // force a reload for each pixel.
  const int32_t from[] = {order[0], order[1], order[2], order[3]};
  for (; pixels > 0; --pixels, row += kChannels) {
    // All four bytes are read before any is written. Order {2, 1, 0, 3} turns 10 20 30 40 into 30
    // 20 10 40.
    const uint8_t reordered[] = {row[from[0]], row[from[1]], row[from[2]], row[from[3]]};
    std::memcpy(row, reordered, kChannels);
  }
}

constexpr SimdDispatchTable kReorderRow{ReorderRow_8u_C4_Generic, ReorderRow_8u_C4_Generic, ReorderRow_8u_C4_Ssse3,
                                        ReorderRow_8u_C4_Ssse3, ReorderRow_8u_C4_Ssse3};

}  // namespace

SimdStatus ReorderImageChannels_8u_C4(uint8_t* image, int32_t step, ImageSize size, const int32_t* order) {
  if (!image || !order) return SimdStatus::kNullPointer;
  if (step < 1) return SimdStatus::kBadStep;
  if (const SimdStatus status = CheckRegion(size); IsError(status)) return status;
  // The kernels use the entries as unchecked offsets; a 4 would read from the next pixel.
  if (std::any_of(order, order + kChannels, [](int32_t channel) { return channel < 0 || channel >= kChannels; })) {
    return SimdStatus::kBadChannel;
  }
  const auto reorderRow = [=](size_t pixels, uint8_t* row) { kReorderRow(pixels, row, order); };
  ForEachRow(size, reorderRow, PixelRows{image, step, kChannels});
  return SimdStatus::kOk;
}

SimdStatus FillImageChannel_8u_C4(uint8_t value, uint8_t* channel, int32_t step, ImageSize size) {
  const auto fillRow = [=](size_t pixels, uint8_t* row) {
#pragma GCC unroll 8
    // `row` already points at the wanted byte, so steps of 4 stay on that channel.
    for (size_t x = 0; x < pixels; ++x) row[kChannels * x] = value;
  };
  return ProcessRows(size, fillRow, PixelRows{channel, step, kChannels});
}

}  // namespace drevo
