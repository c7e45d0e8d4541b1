// Levels 1 to 4, in SSE2. A row is transformed as a product with a matrix in 32 bits; then all eight columns at once by
// butterflies in 16.

#include <emmintrin.h>

#include <array>

#include "primitives/dv/transform_kernels.h"
#include "primitives/unaligned.h"

namespace drevo::internal {
namespace {

constexpr int kRow = 8;

/// Eight 16-bit lanes whose sums and differences saturate.
struct Lanes {
  friend Lanes operator+(Lanes a, Lanes b) { return {_mm_adds_epi16(a.v, b.v)}; }
  friend Lanes operator-(Lanes a, Lanes b) { return {_mm_subs_epi16(a.v, b.v)}; }
  /// Times `factor` / 65536.
  Lanes Times(int16_t factor) const { return {_mm_mulhi_epi16(v, _mm_set1_epi16(factor))}; }

  __m128i v;
};

/// Four 32-bit lanes. Damaged data makes their sums wrap, which this file is compiled to allow.
using Sums = int32_t __attribute__((vector_size(16)));

Sums MultiplyPairs(__m128i pairs, __m128i factors) { return Sums(_mm_madd_epi16(pairs, factors)); }
Lanes Narrow(Sums low, Sums high) { return {_mm_packs_epi32(__m128i(low), __m128i(high))}; }
Sums Reversed(Sums sums) { return Sums(_mm_shuffle_epi32(__m128i(sums), _MM_SHUFFLE(0, 1, 2, 3))); }

/// The weights of the coefficient pairs (0, 2), (4, 6), (1, 3) and (5, 7) in each of four outputs.
struct alignas(16) RowMatrix {
  int16_t pair[4][kRow];
};

/// The arguments are the scaled cosines of k pi / 16.
constexpr RowMatrix MakeRowMatrix(int c4, int c2, int c6, int c1, int c3, int c5, int c7) {
  const int pairs[4][kRow] = {{c4, c2, c4, c6, c4, -c6, c4, -c2},
                              {c4, c6, -c4, -c2, -c4, c2, c4, -c6},
                              {c1, c3, c3, -c7, c5, -c1, c7, -c5},
                              {c5, c7, -c1, -c5, c7, c3, c3, -c1}};
  RowMatrix matrix{};
  for (int i = 0; i < 4 * kRow; ++i) matrix.pair[i / kRow][i % kRow] = static_cast<int16_t>(pairs[i / kRow][i % kRow]);
  return matrix;
}

struct Halves {
  Sums even, odd;
};

/// `kColumns` is 4 when the upper coefficients are to count as zero.
template <int kColumns>
Halves MultiplyRow(__m128i row, const RowMatrix& matrix) {
  constexpr int kPairUp = _MM_SHUFFLE(3, 1, 2, 0);
  row = _mm_shufflelo_epi16(row, kPairUp);
  Halves halves = {MultiplyPairs(_mm_shuffle_epi32(row, 0x00), Load(matrix.pair[0])),
                   MultiplyPairs(_mm_shuffle_epi32(row, 0x55), Load(matrix.pair[2]))};
  if constexpr (kColumns == kRow) {
    row = _mm_shufflehi_epi16(row, kPairUp);
    halves.even += MultiplyPairs(_mm_shuffle_epi32(row, 0xAA), Load(matrix.pair[1]));
    halves.odd += MultiplyPairs(_mm_shuffle_epi32(row, 0xFF), Load(matrix.pair[3]));
  }
  return halves;
}

// Each row's matrix carries the scale that its place in the column butterflies needs.
constexpr RowMatrix kGroupMatrices[] = {MakeRowMatrix(16384, 21407, 8867, 22725, 19266, 12873, 4520),
                                        MakeRowMatrix(22725, 29692, 12299, 31521, 26722, 17855, 6270),
                                        MakeRowMatrix(21407, 27969, 11585, 29692, 25172, 16819, 5906),
                                        MakeRowMatrix(19266, 25172, 10426, 26722, 22654, 15137, 5315)};
constexpr int kGroupOfRow[kRow] = {0, 1, 2, 3, 0, 3, 2, 1};
/// That of row 0 also rounds the final shift.
constexpr int32_t kRowBiases[kRow] = {65536, 2901, 2260, 1704, 1024, 455, 512, 373};

template <int kColumns>
Lanes TransformRow(const int16_t* block, int row) {
  auto [even, odd] = MultiplyRow<kColumns>(Load(block + row * kRow), kGroupMatrices[kGroupOfRow[row]]);
  even += kRowBiases[row];
  return Narrow((even + odd) >> 11, Reversed(even - odd) >> 11);
}

constexpr int16_t kTan1 = 13036;  // tan(pi / 16)
constexpr int16_t kTan2 = 27146;  // tan(pi / 8)
// Factors above a half do not fit, so these multiply by the factor less 1.
Lanes TimesTan3(Lanes x) { return x.Times(-21746) + x; }
Lanes TimesCos4(Lanes x) { return x.Times(-19195) + x; }

void StoreRow(int16_t* block, int row, Lanes samples) { Store(block + row * kRow, _mm_srai_epi16(samples.v, 6)); }

/// The last stages of the column transform, from its even half and the two rotations of the odd one.
void FinishColumns(const std::array<Lanes, 4>& even, Lanes t1, Lanes t2, Lanes u1, Lanes u2, int16_t* block) {
  const Lanes d1 = u1 - t1, d2 = u2 - t2;
  const Lanes odd[] = {t1 + u1, TimesCos4(d1 + d2), TimesCos4(d1 - d2), u2 + t2};
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    StoreRow(block, k, even[k] + odd[k]);
    StoreRow(block, 7 - k, even[k] - odd[k]);
  }
}

// The 2-4-8 transform. Its odd outputs 1 and 2 still want a factor of cos(pi / 4).
constexpr RowMatrix k248Matrix = {{{16384, 21406, 16384, 8866, 16384, -8866, 16384, -21406},
                                   {16384, 8866, -16384, -21406, -16384, 21406, 16384, -8866},
                                   {22725, 19265, 27245, -6393, 18205, -32137, 4520, -12872},
                                   {12872, 4520, -32137, -18205, 6393, 27245, 19265, -22725}}};

Lanes TransformRow248(const int16_t* row) {
  auto [even, odd] = MultiplyRow<kRow>(_mm_slli_epi16(Load(row), 4), k248Matrix);
  const Sums middle = MultiplyPairs(__m128i((odd + 8192) >> 14), __m128i(Sums{0, 11585, 11585, 0}));
  odd = (odd & Sums{-1, 0, 0, -1}) | middle;
  const __m128i both = Narrow((even + 16384) >> 15, (odd + 16384) >> 15).v;
  const Lanes e{both}, o{_mm_unpackhi_epi64(both, both)};
  return {_mm_unpacklo_epi64((e + o).v, _mm_shufflelo_epi16((e - o).v, _MM_SHUFFLE(0, 1, 2, 3)))};
}

/// (a * ka >> 14) + sign * (b * kb >> 14). In 16 bits the products would wrap for pictures of full contrast.
Lanes Rotate(Lanes a, int32_t ka, Lanes b, int32_t kb, int32_t sign) {
  const auto half = [&](__m128i pairs) {
    return (MultiplyPairs(pairs, _mm_set1_epi32(ka)) >> 14) +
           sign * (MultiplyPairs(pairs, _mm_set1_epi32(kb << 16)) >> 14);
  };
  return Narrow(half(_mm_unpacklo_epi16(a.v, b.v)), half(_mm_unpackhi_epi16(a.v, b.v)));
}

/// Four rows of coefficients to four lines of samples.
std::array<Lanes, 4> TransformPart248(const int16_t* rows) {
  const Lanes z0 = TransformRow248(rows), z1 = TransformRow248(rows + kRow);
  const Lanes z2 = TransformRow248(rows + 2 * kRow), z3 = TransformRow248(rows + 3 * kRow);
  const Lanes g = z0 + z2, h = z0 - z2, u = Rotate(z1, 21406, z3, 8866, 1), v = Rotate(z1, 8866, z3, 21406, -1);
  const auto round = [](Lanes x) { return Lanes{_mm_srai_epi16((x + Lanes{_mm_set1_epi16(32)}).v, 6)}; };
  return {round(g + u), round(h + v), round(h - v), round(g - u)};
}

}  // namespace

void DequantizeDvBlock_Vector(int16_t* block, const int16_t* weights, int32_t q) {
  const auto dc = static_cast<int16_t>(block[0] >> 5);
  const __m128i step = _mm_set1_epi16(static_cast<int16_t>(q));
#pragma GCC unroll 8
  for (int i = 0; i < kRow * kRow; i += kRow) {
    const __m128i stepped = _mm_mullo_epi16(_mm_srai_epi16(Load(block + i), 6), step), weight = Load(weights + i);
    const __m128i low = _mm_mullo_epi16(stepped, weight), high = _mm_mulhi_epi16(stepped, weight);
    const __m128i row = Narrow(Sums(_mm_unpacklo_epi16(low, high)) >> 5, Sums(_mm_unpackhi_epi16(low, high)) >> 5).v;
    Store(block + i, i == 0 ? _mm_insert_epi16(row, dc, 0) : row);
  }
}

void DvIdct8x8_Vector(int16_t* block) {
  Lanes r[kRow];
#pragma GCC unroll 8
  for (int row = 0; row < kRow; ++row) r[row] = TransformRow<kRow>(block, row);
  const Lanes g1 = r[6].Times(kTan2) + r[2], g2 = r[2].Times(kTan2) - r[6];
  const Lanes p0 = r[4] + r[0], p1 = r[0] - r[4];
  FinishColumns({p0 + g1, p1 + g2, p1 - g2, p0 - g1}, TimesTan3(r[5]) + r[3], r[5] - TimesTan3(r[3]),
                r[7].Times(kTan1) + r[1], r[1].Times(kTan1) - r[7], block);
}

void DvIdct8x8Sparse_Vector(int16_t* block) {
  Lanes r[4];
#pragma GCC unroll 4
  for (int row = 0; row < 4; ++row) r[row] = TransformRow<4>(block, row);
  const Lanes g = r[2].Times(kTan2), zero{_mm_setzero_si128()};
  FinishColumns({r[0] + r[2], r[0] + g, r[0] - g, r[0] - r[2]}, r[3], zero - TimesTan3(r[3]), r[1], r[1].Times(kTan1),
                block);
}

void DvIdct248_Vector(int16_t* block) {
  const std::array<Lanes, 4> sums = TransformPart248(block), differences = TransformPart248(block + 4 * kRow);
  for (int k = 0; k < 4; ++k) {
    Store(block + 2 * k * kRow, (sums[k] + differences[k]).v);
    Store(block + (2 * k + 1) * kRow, (sums[k] - differences[k]).v);
  }
}

}  // namespace drevo::internal
