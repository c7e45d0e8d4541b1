/*
 * Row kernels built on the byte shuffle: reversing three-byte pixels, reordering channels and
 * widening three bytes to four. The shuffle works within one 16-byte vector, so pixels that
 * straddle vectors are put together from several shuffles joined by OR.
 */
#include <tmmintrin.h>

#include "primitives/image/pixel/row_kernels.h"
#include "primitives/vector/block_loop.h"

namespace drevo {
namespace {

struct SixteenPixels_8u_C3 {
  __m128i vectors[3];
};

/// The shuffle that takes from input vector `from` what it gives to output vector `to` when 16 three-byte pixels are
/// turned round.
struct ReversalShuffle {
  // Target byte 0 of the 48 comes from source byte 45, the first byte of the last pixel. That is
  // byte 13 of vector 2; the shuffles for vectors 0 and 1 hold kZeroByte there, so OR keeps the
  // value.
  consteval ReversalShuffle(int from, int to) {
    for (int i = 0; i < 16; ++i) {
      const int target = 16 * to + i;
      const int source = 3 * (15 - target / 3) + target % 3;
      indices[i] = static_cast<int8_t>(source / 16 == from ? source % 16 : kZeroByte);
    }
  }

  int8_t indices[16];
};

template <int kFrom, int kTo>
[[gnu::always_inline]] inline __m128i ReversedShare(const uint8_t* pixels) {
  static constexpr ReversalShuffle kShuffle(kFrom, kTo);
  return _mm_shuffle_epi8(Load(pixels + kFrom * kVectorBytes), Load(kShuffle.indices));
}

}  // namespace

void ReverseExchange_8u_C3_Ssse3(size_t pixels, uint8_t* front, uint8_t* backEnd) {
  ReverseExchange<3, SixteenPixels_8u_C3>(pixels, front, backEnd, [](const uint8_t* in) {
    // Output 0 takes nothing from input 0, nor output 2 from input 2, so those shares are left
    // out.
    return SixteenPixels_8u_C3{ReversedShare<2, 0>(in) | ReversedShare<1, 0>(in),
                               ReversedShare<2, 1>(in) | ReversedShare<1, 1>(in) | ReversedShare<0, 1>(in),
                               ReversedShare<1, 2>(in) | ReversedShare<0, 2>(in)};
  });
}

void ReorderRow_8u_C4_Ssse3(size_t pixels, uint8_t* row, const int32_t* order) {
  // Byte i of each pixel receives its old byte order[i]: the order 2, 1, 0, 3 exchanges the first
  // and third channels.
  const __m128i shuffle = ShuffleOfEachPixel(order[0], order[1], order[2], order[3]);
  MapVectors(row, row, 4 * pixels, [=](__m128i four) { return _mm_shuffle_epi8(four, shuffle); });
}

void CopyRow_8u_C3AC4_Ssse3(size_t pixels, const uint8_t* src, uint8_t* dst) {
  const __m128i spread =
      _mm_setr_epi8(0, 1, 2, kZeroByte, 3, 4, 5, kZeroByte, 6, 7, 8, kZeroByte, 9, 10, 11, kZeroByte);
  const __m128i fourthBytes = _mm_set1_epi32(static_cast<int32_t>(0xFF000000));
  const auto merge = [=](uint8_t* out, __m128i twelveBytes) {
    // The shuffle leaves zeros in the fourth bytes, where OR puts back the values just read from
    // the destination.
    Store(out, _mm_shuffle_epi8(twelveBytes, spread) | (Load(out) & fourthBytes));
  };
  ForEachBlock<16, 3, 4>(src, dst, pixels, [=](const uint8_t* in, uint8_t* out) {
    merge(out, Load(in));
    merge(out + 16, Load(in + 12));
    merge(out + 32, Load(in + 24));
    merge(out + 48, _mm_srli_si128(Load(in + 32), 4));  // A load at 36 would pass the end of the block.
  });
}

}  // namespace drevo
