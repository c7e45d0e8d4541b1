// Level 0. Its arithmetic is that of 32 bits with wrap-around, which damaged data reaches. Sums and products are formed
// in 64 bits here and cut to 32 before each shift, which comes to the same and is defined.

#include <array>

#include "primitives/dv/transform_kernels.h"

namespace drevo::internal {
namespace {

using Wide = int64_t;
using Line = std::array<Wide, 8>;
using Half = std::array<Wide, 4>;

constexpr int kRow = 8;

/// Rounds to nearest.
constexpr Wide Shift(Wide value, int bits) { return static_cast<int32_t>(value + (Wide{1} << (bits - 1))) >> bits; }

Line Gather(const int16_t* from, int step) {
  Line line;
  for (int i = 0; i < kRow; ++i) line[i] = from[i * step];
  return line;
}

/// The last butterfly of an eight-point transform.
void Scatter(const Half& even, const Half& odd, int shift, int16_t* to, int step) {
  for (int k = 0; k < 4; ++k) {
    to[k * step] = static_cast<int16_t>(Shift(even[k] + odd[k], shift));
    to[(7 - k) * step] = static_cast<int16_t>(Shift(even[k] - odd[k], shift));
  }
}

// The multipliers of the 8-8 transforms are combinations of cosines in units of 2^-15.
constexpr Wide kOne = 32768;
constexpr Wide TimesRoot2(Wide value) { return Shift(value, 12) * 5793; }

void Transform8(const Line& x, int shift, int16_t* to, int step) {
  const Wide z = (x[3] + x[5]) * 27246, a = z - 9041 * x[5], b = z - 45451 * x[3];
  const Wide w = (x[1] + x[7]) * 6393, h = w + 25746 * x[1], d = w - 38531 * x[7];
  const Wide p = h - a, q = d - b;
  const Wide e = (x[2] + x[6]) * 17734, f = e + 25080 * x[2], g = e - 60547 * x[6];
  const Wide s = (x[0] + x[4]) * kOne, t = (x[0] - x[4]) * kOne;
  Scatter({s + f, t + g, t - g, s - f}, {TimesRoot2(a + h), p + q, p - q, TimesRoot2(b + d)}, shift, to, step);
}

void TransformLowest4(const Line& x, int shift, int16_t* to, int step) {
  const Wide h = 32138 * x[1], a = 27246 * x[3], d = 6393 * x[1], b = 18205 * x[3];
  const Wide p = h - a, q = d + b;
  const Wide s = x[0] * kOne, f = 42813 * x[2], g = 17734 * x[2];
  Scatter({s + f, s + g, s - g, s - f}, {TimesRoot2(h + a), p + q, p - q, TimesRoot2(d - b)}, shift, to, step);
}

template <auto kTransform>
void ColumnsThenRows(int16_t* block, int columns) {
  int16_t between[kRow * kRow] = {};
  for (int column = 0; column < columns; ++column) kTransform(Gather(block + column, kRow), 12, between + column, kRow);
  for (int row = 0; row < kRow; ++row) kTransform(Gather(between + row * kRow, 1), 21, block + row * kRow, 1);
}

// Those of the 2-4-8 transform are the square root of 2 times cos(k pi / 16), in units of 2^-14.
constexpr Wide kC1 = 22725, kC2 = 21406, kC3 = 19265, kC4 = 16384, kC5 = 12872, kC6 = 8866, kC7 = 4520;

/// The four-point transform, which is also the even half of the eight-point one.
Half Transform4(Wide x0, Wide x1, Wide x2, Wide x3) {
  const Wide s = (x0 + x2) * kC4, t = (x0 - x2) * kC4, e = kC2 * x1 + kC6 * x3, f = kC6 * x1 - kC2 * x3;
  return {s + e, t + f, t - f, s - e};
}

void TransformRow248(const Line& x, int16_t* to) {
  const auto overRoot2 = [](Wide value) { return Wide{static_cast<int32_t>(Shift(value, 11) * 11585) >> 3}; };
  const Wide p = kC1 * x[1] + kC7 * x[7], q = kC7 * x[1] - kC1 * x[7];
  const Wide m = kC3 * x[3] + kC5 * x[5], n = kC3 * x[5] - kC5 * x[3];
  Scatter(Transform4(x[0], x[2], x[4], x[6]), {p + m, overRoot2(p + q - m - n), overRoot2(p - q - m + n), q + n}, 14,
          to, 1);
}

}  // namespace

void DequantizeDvBlock_Generic(int16_t* block, const int16_t* weights, int32_t q) {
  block[0] >>= 5;
  for (int i = 1; i < kRow * kRow; ++i) block[i] = static_cast<int16_t>(Wide{block[i] >> 6} * q * weights[i] >> 5);
}

void DvIdct8x8_Generic(int16_t* block) { ColumnsThenRows<Transform8>(block, 8); }
void DvIdct8x8Sparse_Generic(int16_t* block) { ColumnsThenRows<TransformLowest4>(block, 4); }

void DvIdct248_Generic(int16_t* block) {
  int16_t between[kRow * kRow];
  for (int row = 0; row < kRow; ++row) TransformRow248(Gather(block + row * kRow, 1), between + row * kRow);
  for (int column = 0; column < kRow; ++column) {
    const Line x = Gather(between + column, kRow);
    const Half sums = Transform4(x[0], x[1], x[2], x[3]), differences = Transform4(x[4], x[5], x[6], x[7]);
    for (int k = 0; k < 4; ++k) {
      const Wide sum = Shift(sums[k], 17), difference = Shift(differences[k], 17);
      block[2 * k * kRow + column] = static_cast<int16_t>(sum + difference);
      block[(2 * k + 1) * kRow + column] = static_cast<int16_t>(sum - difference);
    }
  }
}

}  // namespace drevo::internal
