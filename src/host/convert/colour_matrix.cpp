/*
 * Moves packed 8-bit 4:2:2 rows in place between the BT.601 and BT.709 matrices, working on the
 * YCbCr samples themselves. ChangeColourMatrix picks a transform and hands each row, vector by
 * vector, to a PairTransformer, which splits luma from chroma, weighs the chroma with fixed-point
 * factors and packs both again. The byte order of the layout is settled once, in the constructor,
 * so the inner loop only applies it. Because the picture is overwritten, a second call would shift
 * the colours a second time.
 */
#include "host/convert/colour_matrix.h"

#include <cmath>
#include <cstring>

#include "primitives/unaligned.h"

namespace drevo {
namespace {

// The largest weight, 1.025327, becomes 16799 at 14 bits and fits a signed 16-bit factor; at 15
// bits it would overflow.
constexpr int kFractionBits = 14;

/// Of Cb and Cr, as distances from 128.
struct Weights {
  double cb;
  double cr;
};

/// Grey is the same in both systems, so the new chroma and the change of luma depend on the old chroma alone.
struct Transform {
  Weights lumaChange;
  Weights cb;
  Weights cr;
};

// With Cb 138 and Cr 128 the distances are 10 and 0: luma changes by -1, Cb becomes 138 and Cr
// 129.
constexpr Transform kTo709{{-0.115550, -0.207938}, {1.018640, 0.114618}, {0.075049, 1.025327}};
constexpr Transform kTo601{{0.099312, 0.191700}, {0.989854, -0.110653}, {-0.072453, 0.983398}};

/// Transforms four pairs of pixels at a time.
class PairTransformer {
 public:
  PairTransformer(const Transform& transform, PairLayout layout)
      : lumaFirst_(layout.luma == 0),
        lumaChange_(Factors(transform.lumaChange, layout)),
        first_(Factors(layout.cb < layout.cr ? transform.cb : transform.cr, layout)),
        second_(Factors(layout.cb < layout.cr ? transform.cr : transform.cb, layout)) {}

  __m128i operator()(__m128i pairs) const {
    const __m128i even = _mm_and_si128(pairs, _mm_set1_epi16(0xFF));
    const __m128i odd = _mm_srli_epi16(pairs, 8);
    const __m128i neutral = _mm_set1_epi16(128);
    const __m128i chroma = _mm_sub_epi16(lumaFirst_ ? odd : even, neutral);

    const __m128i change = Weigh(chroma, lumaChange_);
    const __m128i newLuma = Clip(_mm_add_epi16(lumaFirst_ ? even : odd, Pair(change, change)));
    const __m128i newChroma = Clip(_mm_add_epi16(neutral, Pair(Weigh(chroma, first_), Weigh(chroma, second_))));
    return _mm_or_si128(lumaFirst_ ? newLuma : newChroma, _mm_slli_epi16(lumaFirst_ ? newChroma : newLuma, 8));
  }

 private:
  // _mm_madd_epi16 multiplies neighbours, so the factors must lie in the order in which Cb and Cr
  // lie in memory.
  static __m128i Factors(Weights weights, PairLayout layout) {
    const auto fixed = [](double weight) { return _mm_set1_epi32(std::lround(std::ldexp(weight, kFractionBits))); };
    return layout.cb < layout.cr ? Pair(fixed(weights.cb), fixed(weights.cr))
                                 : Pair(fixed(weights.cr), fixed(weights.cb));
  }

  // Adding half before the arithmetic shift rounds to the nearest integer, for negative sums too.
  static __m128i Weigh(__m128i chroma, __m128i factors) {
    const __m128i half = _mm_set1_epi32(1 << (kFractionBits - 1));
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(chroma, factors), half), kFractionBits);
  }

  /// Two 16-bit values in the place of each 32-bit one.
  static __m128i Pair(__m128i low, __m128i high) {
    // The mask drops the sign bits of a negative low value, which would otherwise overwrite the
    // high one.
    return _mm_or_si128(_mm_and_si128(low, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(high, 16));
  }

  /// Serial video reserves 0 and 255.
  static __m128i Clip(__m128i samples) {
    return _mm_min_epi16(_mm_max_epi16(samples, _mm_set1_epi16(1)), _mm_set1_epi16(254));
  }

  bool lumaFirst_;
  __m128i lumaChange_;
  __m128i first_;
  __m128i second_;
};

}  // namespace

void ChangeColourMatrix(const PictureView& picture, ColourMatrix target) {
  const PairTransformer transform(target == ColourMatrix::kBt709 ? kTo709 : kTo601, PairLayout::Of(picture.fourcc));
  const size_t rowBytes = PixelBytes(picture.fourcc, picture.width);
  const size_t restBytes = rowBytes % kVectorBytes;
  for (int32_t row = 0; row < picture.rows; ++row) {
    uint8_t* pairs = picture.Row(row);
    for (const uint8_t* end = pairs + rowBytes - restBytes; pairs != end; pairs += kVectorBytes) {
      Store(pairs, transform(Load(pairs)));
    }
    // The tail goes through a zeroed vector so that nothing beyond the row's pixels is read or
    // written: 3852 bytes are 240 vectors and 12 bytes.
    __m128i rest = _mm_setzero_si128();
    std::memcpy(&rest, pairs, restBytes);
    rest = transform(rest);
    std::memcpy(pairs, &rest, restBytes);
  }
}

}  // namespace drevo
