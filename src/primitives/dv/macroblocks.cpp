/*
 * Converts 16-bit DV samples to packed YUY2. The entry points check their arguments and choose
 * blocks and destinations; all pixels then pass through Store16Pixels, which writes one line of 16
 * pixels as 32 bytes. Store422 and Store411 walk the eight rows of a block, while the 4:2:0 entry
 * point does its own walk over 16 lines. The CPU level affects only how 4:1:1 chroma means are
 * rounded.
 */
#include "primitives/dv/macroblocks.h"

#include <emmintrin.h>

#include "primitives/dispatch/simd_level.h"
#include "primitives/dv/segment.h"
#include "primitives/unaligned.h"

namespace drevo {
namespace {

constexpr int kRows = 8;
// These indexes suit macroblocks with one block of each chroma. DvMacroblocksToPixels_Hd has two
// of each and passes its own.
constexpr int kCr = 4;
constexpr int kCb = 5;

__m128i RowOf(const int16_t* macroblock, int block, int row) {
  return Load(macroblock + block * kDvBlockSize + row * 8);
}

/// Two rows of eight samples as 16 bytes.
__m128i ToBytes(__m128i first, __m128i second) {
  // Packing saturates to -128..127, and flipping the top bit then adds 128: a sample of 200
  // becomes 127 and then 255, while -5 becomes 123.
  return _mm_xor_si128(_mm_packs_epi16(first, second), _mm_set1_epi8(-128));
}

void Store16Pixels(uint8_t* to, __m128i left, __m128i right, __m128i cb, __m128i cr) {
  // Chroma is interleaved with Cb first, so that merging it with luma gives the byte order Y, Cb,
  // Y, Cr.
  const __m128i luma = ToBytes(left, right), chroma = ToBytes(_mm_unpacklo_epi16(cb, cr), _mm_unpackhi_epi16(cb, cr));
  Store(to, _mm_unpacklo_epi8(luma, chroma));
  Store(to + kVectorBytes, _mm_unpackhi_epi8(luma, chroma));
}

/// 16 by 8 pixels from the four named blocks.
void Store422(const int16_t* macroblock, int left, int right, int cb, int cr, uint8_t* to, ptrdiff_t pitch) {
  for (int row = 0; row < kRows; ++row) {
    Store16Pixels(to + row * pitch, RowOf(macroblock, left, row), RowOf(macroblock, right, row),
                  RowOf(macroblock, cb, row), RowOf(macroblock, cr, row));
  }
}

/// Writes the left half of a 4:1:1 macroblock to `first` and the right half to `second`. In a `folded` one the halves
/// are no neighbours.
void Store411(const int16_t* macroblock, bool folded, uint8_t* first, uint8_t* second, ptrdiff_t pitch) {
  // Marks the samples that have no right neighbour and are averaged with themselves. That is the
  // last one, and in a folded macroblock also sample 3, where the left half ends.
  const __m128i repeated = _mm_set_epi16(-1, 0, 0, 0, folded ? -1 : 0, 0, 0, 0);
  const __m128i towardZero = _mm_set1_epi16(SimdCpuLevel() == SimdLevel::kGeneric);
  const auto between = [&](__m128i samples) {
    const __m128i next =
        _mm_or_si128(_mm_and_si128(repeated, samples), _mm_andnot_si128(repeated, _mm_srli_si128(samples, 2)));
    // Saturation keeps the sum of two large samples from wrapping to the opposite sign.
    const __m128i sum = _mm_adds_epi16(samples, next);
    // The shift alone rounds down. At level 0 a negative sum first gains 1, so -3 becomes -2 and
    // gives -1 instead of -2.
    return _mm_srai_epi16(_mm_add_epi16(sum, _mm_and_si128(_mm_srli_epi16(sum, 15), towardZero)), 1);
  };
  for (int row = 0; row < kRows; ++row) {
    const __m128i cb = RowOf(macroblock, kCb, row), cbBetween = between(cb);
    const __m128i cr = RowOf(macroblock, kCr, row), crBetween = between(cr);
    // Four chroma samples and their four means make the eight that 16 pixels need; the low half of
    // the row belongs to the left pixels, the high half to the right.
    Store16Pixels(first + row * pitch, RowOf(macroblock, 0, row), RowOf(macroblock, 1, row),
                  _mm_unpacklo_epi16(cb, cbBetween), _mm_unpacklo_epi16(cr, crBetween));
    Store16Pixels(second + row * pitch, RowOf(macroblock, 2, row), RowOf(macroblock, 3, row),
                  _mm_unpackhi_epi16(cb, cbBetween), _mm_unpackhi_epi16(cr, crBetween));
  }
}

}  // namespace

SimdStatus DvMacroblocksToPixels_411(const int16_t* const* macroblocks, uint8_t* const* destinations, int32_t pitch) {
  if (!macroblocks || !destinations) return SimdStatus::kNullPointer;
  for (int m = 0; m < kDvMacroblocks && macroblocks[m]; ++m) {
    // The right half starts 16 pixels, or 32 bytes, further along the same line.
    Store411(macroblocks[m], false, destinations[m], destinations[m] + 2 * kVectorBytes, pitch);
  }
  return SimdStatus::kOk;
}

SimdStatus DvMacroblocksToPixels_411Edge(const int16_t* macroblock, uint8_t* destination, int32_t pitch) {
  if (!macroblock || !destination) return SimdStatus::kNullPointer;
  // The right half goes eight lines below the left. Widening before the multiplication keeps a
  // large pitch from overflowing.
  Store411(macroblock, true, destination, destination + ptrdiff_t{kRows} * pitch, pitch);
  return SimdStatus::kOk;
}

SimdStatus DvMacroblocksToPixels_420(const int16_t* const* macroblocks, uint8_t* const* destinations, int32_t pitch) {
  if (!macroblocks || !destinations) return SimdStatus::kNullPointer;
  for (int m = 0; m < kDvMacroblocks; ++m) {
    const int16_t* const macroblock = macroblocks[m];
    for (int line = 0; line < 2 * kRows; ++line) {
      const int left = line / kRows * 2, row = line % kRows, chromaRow = line / 4 * 2 + line % 2;
      Store16Pixels(destinations[m] + ptrdiff_t{line} * pitch, RowOf(macroblock, left, row),
                    RowOf(macroblock, left + 1, row), RowOf(macroblock, kCb, chromaRow),
                    RowOf(macroblock, kCr, chromaRow));
    }
  }
  return SimdStatus::kOk;
}

SimdStatus DvMacroblocksToPixels_422(const int16_t* const* macroblocks, uint8_t* const* destinations, int32_t pitch) {
  if (!macroblocks || !destinations) return SimdStatus::kNullPointer;
  for (int m = 0; m < kDvMacroblocks; ++m) {
    // Macroblocks before the null one have already been written when this returns.
    if (!macroblocks[m] || !destinations[m]) return SimdStatus::kNullPointer;
    Store422(macroblocks[m], 0, 2, kCb, kCr, destinations[m], pitch);
  }
  return SimdStatus::kOk;
}

SimdStatus DvMacroblocksToPixels_Hd(const int16_t* macroblocks, uint8_t* const* destinations, int32_t pitch) {
  if (!macroblocks || !destinations) return SimdStatus::kNullPointer;
  for (int area = 0; area < 2 * kDvMacroblocks; ++area) {
    const int half = area % 2;
    // Area 3 is the second half of macroblock 1: luma blocks 2 and 3, Cb block 7 and Cr block 5.
    Store422(macroblocks + area / 2 * 8 * kDvBlockSize, 2 * half, 2 * half + 1, 6 + half, 4 + half, destinations[area],
             pitch);
  }
  return SimdStatus::kOk;
}

}  // namespace drevo
