#include "primitives/image/rotate/turn_kernels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "primitives/unaligned.h"

namespace drevo::rotate {
namespace {

/// The quarter turns fill the destination in strips of this many columns, whose source rows stay in the second-level
/// cache. Measured on 1080-line pictures: 32 and 256 are slower.
constexpr ptrdiff_t kStripColumns = 128;

/// Of each pixel's `kPixelBytes`, the kernels copy the first `kCopyBytes`.
template <int kPixelBytes, int kCopyBytes>
void Reverse(const TurnRegion& region) {
  const auto [src, srcStep, dst, dstStep, size] = region;
  for (ptrdiff_t y = 0; y < size.height; ++y) {
    for (ptrdiff_t x = 0; x < size.width; ++x) {
      std::memcpy(dst + y * dstStep + x * kPixelBytes, src + y * srcStep - x * kPixelBytes, kCopyBytes);
    }
  }
}

/// Interleaves the pixels of two vectors.
template <int kPixelBytes>
[[gnu::always_inline]] inline void Zip(__m128i a, __m128i b, __m128i* out) {
  if constexpr (kPixelBytes == 1) out[0] = _mm_unpacklo_epi8(a, b), out[1] = _mm_unpackhi_epi8(a, b);
  if constexpr (kPixelBytes == 2) out[0] = _mm_unpacklo_epi16(a, b), out[1] = _mm_unpackhi_epi16(a, b);
  if constexpr (kPixelBytes == 4) out[0] = _mm_unpacklo_epi32(a, b), out[1] = _mm_unpackhi_epi32(a, b);
  if constexpr (kPixelBytes == 8) out[0] = _mm_unpacklo_epi64(a, b), out[1] = _mm_unpackhi_epi64(a, b);
}

/// Transposes a square of one vector a row: zipping its upper half with its lower, log2(side) times, does that.
template <int kPixelBytes>
[[gnu::always_inline]] inline void TransposeTile(const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst,
                                                 ptrdiff_t dstStep) {
  constexpr int kSide = kVectorBytes / kPixelBytes;
  __m128i rows[kSide], zipped[kSide];
#pragma GCC unroll 16
  for (int i = 0; i < kSide; ++i) rows[i] = Load(src + i * srcStep);
#pragma GCC unroll 4
  for (int pass = 1; pass < kSide; pass *= 2) {
#pragma GCC unroll 8
    for (int i = 0; i < kSide / 2; ++i) Zip<kPixelBytes>(rows[i], rows[i + kSide / 2], zipped + 2 * i);
#pragma GCC unroll 16
    for (int i = 0; i < kSide; ++i) rows[i] = zipped[i];
  }
#pragma GCC unroll 16
  for (int i = 0; i < kSide; ++i) Store(dst + i * dstStep, rows[i]);
}

/// Hands `copy` the squares of `kSide` pixels that cover a region of at least that size; the last in each direction
/// overlaps its neighbour. It works down narrow strips of the destination, whose few source rows stay in the cache.
template <int kPixelBytes, int kSide, typename Copy>
void ForEachTile(const TurnRegion& region, Copy copy) {
  const auto [src, srcStep, dst, dstStep, size] = region;
  for (ptrdiff_t left = 0; left < size.width; left += kStripColumns) {
    const ptrdiff_t right = std::min<ptrdiff_t>(left + kStripColumns, size.width);
    for (ptrdiff_t row = 0; row < size.height; row += kSide) {
      const ptrdiff_t y = std::min<ptrdiff_t>(row, size.height - kSide);
      for (ptrdiff_t column = left; column < right; column += kSide) {
        const ptrdiff_t x = std::min(column, right - kSide);
        copy(src + x * srcStep + y * kPixelBytes, srcStep, dst + y * dstStep + x * kPixelBytes, dstStep);
      }
    }
  }
}

/// For pixels of 3, 6 or 12 bytes: each moves as one word that reaches into the next pixel of its row, in the source
/// as in the destination, where the next pixel's own copy later overwrites it. The last row and column have no next
/// pixel and move exactly.
template <int kPixelBytes>
void TransposeByWords(const TurnRegion& region) {
  using Word = std::array<uint8_t, std::bit_ceil(unsigned{kPixelBytes})>;
  const auto [src, srcStep, dst, dstStep, size] = region;
  const ptrdiff_t lastColumn = size.width - 1, lastRow = size.height - 1;
  const auto from = [&](ptrdiff_t x, ptrdiff_t y) { return src + x * srcStep + y * kPixelBytes; };
  const auto to = [&](ptrdiff_t x, ptrdiff_t y) { return dst + y * dstStep + x * kPixelBytes; };
  for (ptrdiff_t left = 0; left < lastColumn; left += kStripColumns) {
    const ptrdiff_t right = std::min(left + kStripColumns, lastColumn);
    for (ptrdiff_t y = 0; y < lastRow; ++y) {
      for (ptrdiff_t x = left; x < right; ++x) Store(to(x, y), Load<Word>(from(x, y)));
    }
  }
  for (ptrdiff_t y = 0; y <= lastRow; ++y) std::memcpy(to(lastColumn, y), from(lastColumn, y), kPixelBytes);
  for (ptrdiff_t x = 0; x < lastColumn; ++x) std::memcpy(to(x, lastRow), from(x, lastRow), kPixelBytes);
}

/// For pixels of 3, 6 or 12 bytes: a square of 16 moves through two buffers on the stack, so that the image sees only
/// whole rows of it and the pixel-by-pixel copy happens in the first-level cache, by words as above.
template <int kPixelBytes>
[[gnu::always_inline]] inline void TransposeThroughBuffer(const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst,
                                                          ptrdiff_t dstStep) {
  constexpr int kSide = 16, kRowBytes = kSide * kPixelBytes;
  using Word = std::array<uint8_t, std::bit_ceil(unsigned{kPixelBytes})>;
  // Each row has room for the spill of its last word.
  uint8_t in[kSide][kRowBytes + sizeof(Word)], out[kSide][kRowBytes + sizeof(Word)];
#pragma GCC unroll 16
  for (int i = 0; i < kSide; ++i) std::memcpy(in[i], src + i * srcStep, kRowBytes);
  for (int y = 0; y < kSide; ++y) {
#pragma GCC unroll 16
    for (int x = 0; x < kSide; ++x) Store(&out[y][x * kPixelBytes], Load<Word>(&in[x][y * kPixelBytes]));
  }
#pragma GCC unroll 16
  for (int i = 0; i < kSide; ++i) std::memcpy(dst + i * dstStep, out[i], kRowBytes);
}

template <int kPixelBytes, int kCopyBytes>
void Transpose(const TurnRegion& region) {
  constexpr int kSide = kVectorBytes / kPixelBytes;
  if constexpr (kCopyBytes == kPixelBytes && kSide > 1 && kSide * kPixelBytes == kVectorBytes) {
    if (std::min(region.size.width, region.size.height) >= kSide) {
      return ForEachTile<kPixelBytes, kSide>(region, [](auto... tile) { TransposeTile<kPixelBytes>(tile...); });
    }
  }
  if constexpr (kCopyBytes == kPixelBytes && kPixelBytes % 3 == 0) {
    if (std::min(region.size.width, region.size.height) >= 16) {
      return ForEachTile<kPixelBytes, 16>(region, [](auto... tile) { TransposeThroughBuffer<kPixelBytes>(tile...); });
    }
    return TransposeByWords<kPixelBytes>(region);
  }
  ForEachTile<kPixelBytes, 1>(
      region, [](const uint8_t* src, ptrdiff_t, uint8_t* dst, ptrdiff_t) { std::memcpy(dst, src, kCopyBytes); });
}

constexpr auto kKernelsOf = []<PixelLayoutCode kCode>() {
  constexpr int kCopyBytes = kCode.ElementBytes() * kCode.Channels() / kCode.Planes();
  return QuarterTurnKernels{Reverse<kCode.PixelBytes(), kCopyBytes>, Transpose<kCode.PixelBytes(), kCopyBytes>};
};

}  // namespace

constinit const std::array<QuarterTurnKernels, kLayoutCodeCount> kQuarterTurnKernelTable =
    TableByLayoutCode(kKernelsOf);

}  // namespace drevo::rotate
