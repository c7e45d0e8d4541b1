/*
 * Mirrors images in place by exchanging pixels or rows in pairs, so no spare image is needed. The
 * entry points differ in pixel size and in the reverse-exchange kernel they pass to MirrorImage.
 * That kernel walks inwards from the start of one run and the end of another, which lets it serve
 * both a single row and a pair of rows.
 */
#include "primitives/image/pixel/mirror.h"

#include "primitives/dispatch/simd_level.h"
#include "primitives/image/pixel/region.h"
#include "primitives/image/pixel/row_kernels.h"

namespace drevo {
namespace {

using ReverseExchangeKernel = void (*)(size_t pixels, uint8_t* front, uint8_t* backEnd);

__m128i LoadReversedDwords(const uint8_t* from) { return _mm_shuffle_epi32(Load(from), _MM_SHUFFLE(0, 1, 2, 3)); }

void ReverseExchange_8u_C4(size_t pixels, uint8_t* front, uint8_t* backEnd) {
  ReverseExchange<4, __m128i>(pixels, front, backEnd, [](const uint8_t* in) { return LoadReversedDwords(in); });
}

void ReverseExchange_16u_C1(size_t pixels, uint8_t* front, uint8_t* backEnd) {
  // Words 0 to 7 become 6 7 4 5 2 3 0 1 when the dwords are reversed; swapping the words of each
  // pair then gives 7 down to 0.
  ReverseExchange<2, __m128i>(pixels, front, backEnd, [](const uint8_t* in) {
    constexpr int kSwapPairs = _MM_SHUFFLE(2, 3, 0, 1);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(LoadReversedDwords(in), kSwapPairs), kSwapPairs);
  });
}

void ReverseExchange_8u_C3_Generic(size_t pixels, uint8_t* front, uint8_t* backEnd) {
  // A block of one pixel has nothing to turn round, so a plain load serves as the reversal.
  struct Pixel {
    uint8_t bytes[3];
  };
  ReverseExchange<3, Pixel>(pixels, front, backEnd, [](const uint8_t* in) { return Load<Pixel>(in); });
}

constexpr SimdDispatchTable kReverseExchange_8u_C3{ReverseExchange_8u_C3_Generic, ReverseExchange_8u_C3_Generic,
                                                   ReverseExchange_8u_C3_Ssse3, ReverseExchange_8u_C3_Ssse3,
                                                   ReverseExchange_8u_C3_Ssse3};

void ExchangeRows(size_t bytes, uint8_t* top, uint8_t* bottom) {
  size_t i = 0;
#pragma GCC unroll 2
  for (; i + kVectorBytes <= bytes; i += kVectorBytes) {
    // Both rows are read before either is written; otherwise one row's bytes would be lost.
    const __m128i kept = Load(top + i);
    Store(top + i, Load(bottom + i));
    Store(bottom + i, kept);
  }
  std::swap_ranges(top + i, top + bytes, bottom + i);
}

// The axis is tested before the sizes, so a value outside the enumeration gives kBadMirrorAxis
// even for a tiny image.
SimdStatus CheckAxis(ImageSize size, MirrorAxis axis) {
  if (axis < MirrorAxis::kHorizontal || axis > MirrorAxis::kBoth) return SimdStatus::kBadMirrorAxis;
  if (axis != MirrorAxis::kVertical && size.height < 2) return SimdStatus::kBadSize;
  if (axis != MirrorAxis::kHorizontal && size.width < 2) return SimdStatus::kBadSize;
  return SimdStatus::kOk;
}

SimdStatus MirrorImage(PixelRows<uint8_t> rows, ImageSize size, MirrorAxis axis,
                       ReverseExchangeKernel reverseExchange) {
  if (const SimdStatus status = CheckRegion(size, rows.first); IsError(status)) return status;
  if (const SimdStatus status = CheckAxis(size, axis); IsError(status)) return status;

  const size_t rowBytes = size.width * rows.pixelBytes;
  // Half the width suffices, as each step moves two pixels. With width 5, pixels 0 and 4, then 1
  // and 3, change places and pixel 2 stays. More steps would undo the exchange.
  const auto reverseRow = [&](uint8_t* row) { reverseExchange(size.width / 2, row, row + rowBytes); };
  if (axis == MirrorAxis::kVertical) {
    for (int32_t y = 0; y < size.height; ++y) reverseRow(rows[y]);
    return SimdStatus::kOk;
  }
  for (int32_t top = 0, bottom = size.height - 1; top < bottom; ++top, --bottom) {
    if (axis == MirrorAxis::kBoth) {
      // Pixel k of the upper row changes places with pixel width - 1 - k of the lower one, so one
      // pass does both reversals.
      reverseExchange(size.width, rows[top], rows[bottom] + rowBytes);
    } else {
      ExchangeRows(rowBytes, rows[top], rows[bottom]);
    }
  }
  // With an odd height the middle row has no partner: of 5 rows, 0 and 4 and then 1 and 3 are
  // paired, and row 2 is reversed within itself.
  if (axis == MirrorAxis::kBoth && size.height % 2 != 0) reverseRow(rows[size.height / 2]);
  return SimdStatus::kOk;
}

}  // namespace

SimdStatus MirrorImage_8u_C4(uint8_t* image, int32_t step, ImageSize size, MirrorAxis axis) {
  return MirrorImage({image, step, 4}, size, axis, ReverseExchange_8u_C4);
}

SimdStatus MirrorImage_8u_C3(uint8_t* image, int32_t step, ImageSize size, MirrorAxis axis) {
  return MirrorImage({image, step, 3}, size, axis, kReverseExchange_8u_C3.Current());
}

SimdStatus MirrorImage_16u_C1(uint16_t* image, int32_t step, ImageSize size, MirrorAxis axis) {
  return MirrorImage({reinterpret_cast<uint8_t*>(image), step, 2}, size, axis, ReverseExchange_16u_C1);
}

}  // namespace drevo
