// The row kernels that gain from the byte shuffle of SSSE3, and what they share with their baseline builds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/unaligned.h"

namespace drevo {

void ReorderRow_8u_C4_Ssse3(size_t pixels, uint8_t* row, const int32_t* order);
void CopyRow_8u_C3AC4_Ssse3(size_t pixels, const uint8_t* src, uint8_t* dst);
void PremultiplyRowAlpha_8u_AC4_Ssse3(size_t pixels, uint8_t* row);
void ReverseExchange_8u_C3_Ssse3(size_t pixels, uint8_t* front, uint8_t* backEnd);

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

/// Premultiplies four pixels. `alphas` holds each pixel's alpha in all four of its bytes.
///
/// As a 16-bit factor that is 257a, or 65535 * a/255. The top byte of (256x + 1) * 257a is therefore x * a/255 plus
/// less than 1/255, which truncates to the same integer.
[[gnu::always_inline]] inline __m128i PremultiplyPixels(__m128i pixels, __m128i alphas) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i highBytes = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
  const __m128i keepAlpha = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000));
  const __m128i even = _mm_mulhi_epu16(_mm_slli_epi16(pixels, 8) | one, alphas);
  const __m128i odd = _mm_mulhi_epu16((pixels & highBytes) | one, alphas | keepAlpha);
  return _mm_srli_epi16(even, 8) | (odd & highBytes);
}

}  // namespace drevo
