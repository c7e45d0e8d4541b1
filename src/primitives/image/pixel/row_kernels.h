// The row kernels that gain from byte shuffles and blends, and what they share with their baseline builds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/unaligned.h"

namespace drevo {

void ReorderRow_8u_C4_Ssse3(size_t pixels, uint8_t* row, const int32_t* order);
void CopyRow_8u_C3AC4_Ssse3(size_t pixels, const uint8_t* src, uint8_t* dst);
void PremultiplyRowAlpha_8u_AC4_Sse4(size_t pixels, uint8_t* row);
void ReverseExchange_8u_C3_Ssse3(size_t pixels, uint8_t* front, uint8_t* backEnd);

/// A shuffle index that gives a zero byte.
inline constexpr int8_t kZeroByte = -1;

/// The shuffle that fills each of four four-byte pixels with the given bytes of its own.
[[gnu::always_inline]] inline __m128i ShuffleOfEachPixel(uint8_t first, uint8_t second, uint8_t third, uint8_t fourth) {
  const __m128i withinPixel = _mm_set1_epi32(first | second << 8 | third << 16 | fourth << 24);
  return withinPixel | _mm_setr_epi32(0, 0x04040404, 0x08080808, 0x0C0C0C0C);
}

/// Exchanges the k-th pixel from `front` with the k-th before `backEnd`, for k below `pixels`. `reverse(address)` reads
/// a `Block` with its pixels turned round.
template <size_t kPixelBytes, typename Block, typename Reverse>
[[gnu::always_inline]] inline void ReverseExchange(size_t pixels, uint8_t* front, uint8_t* backEnd, Reverse reverse) {
  constexpr size_t kBlockPixels = sizeof(Block) / kPixelBytes;
  for (; pixels >= kBlockPixels; pixels -= kBlockPixels, front += sizeof(Block)) {
    backEnd -= sizeof(Block);
    const Block first = reverse(front);
    const Block last = reverse(backEnd);
    Store(front, last);
    Store(backEnd, first);
  }
  for (; pixels > 0; --pixels, front += kPixelBytes) {
    backEnd -= kPixelBytes;
    uint8_t kept[kPixelBytes];
    std::memcpy(kept, front, kPixelBytes);
    std::memcpy(front, backEnd, kPixelBytes);
    std::memcpy(backEnd, kept, kPixelBytes);
  }
}

/// Premultiplies four pixels. Each argument holds two 16-bit words for each pixel: `evens` its bytes 0 and 2 and `odds`
/// its bytes 1 and 3, each in both halves of the word, and `alphas` its alpha in the upper halves. `interleave`
/// takes the low bytes from its first argument and the high bytes from its second.
///
/// A doubled byte is 65535 * x/255. The top byte of its product with 256a + 1 is therefore x * a/255 plus less than
/// 1/255, which truncates to the same integer.
template <typename Interleave>
[[gnu::always_inline]] inline __m128i PremultiplyPixels(__m128i evens, __m128i odds, __m128i alphas,
                                                        Interleave interleave) {
  const __m128i even = _mm_mulhi_epu16(evens, alphas | _mm_set1_epi16(1));
  const __m128i odd = _mm_mulhi_epu16(odds, alphas | _mm_set1_epi32(static_cast<int32_t>(0xFF010001)));
  return interleave(_mm_srli_epi16(even, 8), odd);
}

}  // namespace drevo
