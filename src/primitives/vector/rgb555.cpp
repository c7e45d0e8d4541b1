// 15-bit RGB to YUYV, by the studio-range coefficients of ITU-R BT.601.

#include "primitives/dispatch/simd_level.h"
#include "primitives/vector/lanes.h"
#include "primitives/vector/ycbcr.h"

namespace drevo {
namespace {

struct Rgb {
  int r;
  int g;
  int b;
};

// In units of 2^-16.
constexpr Rgb kLuma = {16843, 33030, 6423};
constexpr Rgb kCb = {-9699, -19071, 28770};
constexpr Rgb kCr = {28770, -24117, -4653};
constexpr int kLumaBias = 16 * 65536 + 65536 / 2;
constexpr int kChromaBias = 128 * 65536 + 65536 / 8;

constexpr ptrdiff_t kVectorPixels = 8;

/// Widens the fields to 8 bits without filling the low ones.
Rgb ReadPixel(const uint8_t* from) {
  const int pixel = Load<uint16_t>(from);
  return {pixel >> 7 & 0xF8, pixel >> 2 & 0xF8, pixel << 3 & 0xF8};
}

int Weigh(Rgb weights, Rgb pixel) { return weights.r * pixel.r + weights.g * pixel.g + weights.b * pixel.b; }
uint8_t Luma(Rgb pixel) { return (Weigh(kLuma, pixel) + kLumaBias) >> 16; }
uint8_t Chroma(Rgb weights, Rgb left, Rgb right) {
  return (Weigh(weights, left) + Weigh(weights, right) + 2 * kChromaBias) >> 17;
}

void ConvertPixels(const uint8_t* in, uint8_t* out, ptrdiff_t count) {
  for (; count > 0; count -= 2, in += 4, out += 4) {
    const Rgb left = ReadPixel(in);
    const Rgb right = count > 1 ? ReadPixel(in + 2) : left;
    out[0] = Luma(left);
    out[1] = Chroma(kCb, left, right);
    if (count == 1) break;
    out[2] = Luma(right);
    out[3] = Chroma(kCr, left, right);
  }
}

/// One constant in the words that become Cb and another in those that become Cr.
__m128i Alternating(int cb, int cr) { return _mm_set1_epi32(cr << 16 | cb); }
__m128i Words(int value) { return Alternating(value, value); }
__m128i SwapNeighbours(__m128i words) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, 0xB1), 0xB1); }

/// The same weights in 16-bit arithmetic, with each product truncated: 7 fraction bits for luma and 6 for chroma.
__m128i ConvertVector(__m128i pixels) {
  // The 8-bit fields times 256.
  const __m128i field = Words(0xF800);
  const __m128i r = _mm_slli_epi16(pixels, 1) & field;
  const __m128i g = _mm_slli_epi16(pixels, 6) & field;
  const __m128i b = _mm_slli_epi16(pixels, 11);

  const auto lumaTerm = [](__m128i value, int weight) { return _mm_mulhi_epu16(value, Words((weight + 1) / 2)); };
  __m128i luma = _mm_add_epi16(lumaTerm(r, kLuma.r), lumaTerm(g, kLuma.g));
  luma = _mm_add_epi16(luma, _mm_add_epi16(lumaTerm(b, kLuma.b), Words(kLumaBias >> 9)));

  // Cb adds blue and takes off red; Cr, in the word beside it, does the opposite.
  const auto pairSums = [](__m128i a, __m128i c) { return _mm_srli_epi16(_mm_avg_epu16(a, SwapNeighbours(c)), 2); };
  const __m128i blueRed = Select(Alternating(0xFFFF, 0), b, r);
  const __m128i added = pairSums(blueRed, blueRed ^ b ^ r);
  __m128i chroma = _mm_add_epi16(_mm_mulhi_epu16(added, Alternating(kCb.b, kCr.r)), Words(kChromaBias >> 10));
  chroma = _mm_sub_epi16(chroma, _mm_mulhi_epu16(SwapNeighbours(added), Alternating(-kCb.r, -kCr.b)));
  chroma = _mm_sub_epi16(chroma, _mm_mulhi_epu16(pairSums(g, g), Alternating(-kCb.g, -kCr.g)));

  return _mm_srli_epi16(luma, 7) | _mm_slli_epi16(_mm_srli_epi16(chroma, 6), 8);
}

/// How many pixels at the start of a row take the 16-bit formula. The formulas can differ in the last bit, so this is
/// part of the result and not a matter of speed alone.
ptrdiff_t VectorPixelCount(int32_t width) {
  if (SimdCpuLevel() == SimdLevel::kGeneric) return 0;
  return width / 32 * 32 + (width % 16 >= kVectorPixels ? kVectorPixels : 0);
}

}  // namespace

SimdStatus ConvertRgb555ToYuyv_8u(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size) {
  if (!src || !dst) return SimdStatus::kNullPointer;
  if (size.width < 2 || size.height < 1) return SimdStatus::kBadSize;

  const ptrdiff_t split = VectorPixelCount(size.width);
  for (ptrdiff_t y = 0; y < size.height; ++y) {
    const uint8_t* in = reinterpret_cast<const uint8_t*>(src) + y * srcStep;
    uint8_t* out = dst + y * dstStep;
    for (ptrdiff_t x = 0; x < split; x += kVectorPixels) Store(out + 2 * x, ConvertVector(Load(in + 2 * x)));
    ConvertPixels(in + 2 * split, out + 2 * split, size.width - split);
  }
  return SimdStatus::kOk;
}

}  // namespace drevo
