// Pins how each CPU level groups and rounds its floats, which the comparison with a model cannot see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "picture.h"
#include "primitives/image/resize/lanczos_weights.h"
#include "primitives/image/resize/row_sums.h"
#include "support/simd_levels.h"

namespace drevo::resize::test {
namespace {

using drevo::test::ForEachSimdLevel;
using enum Arithmetic;
using enum ElementType;

/// Enough that two different groupings do not agree on all of them by chance.
constexpr uint32_t kSeeds = 40;

// The array lists what generic, SSE and AVX should give, in that order; a level that is neither
// kGeneric nor kAvx takes the middle entry. The result refers into the caller's array, and a
// braced list lives only to the end of the full expression, so copy the result to keep it.
template <typename T>
const T& OfLevel(const T (&byArithmetic)[3]) {
  const SimdLevel level = SimdCpuLevel();
  return byArithmetic[level == SimdLevel::kGeneric ? 0 : level == SimdLevel::kAvx ? 2 : 1];
}

Kernel OfType(const KernelsByType& kernels, ElementType type) { return kernels[static_cast<int>(type)]; }

/// A sum in single precision, written as its grouping: 0 to 9 and a to z are the products of the values and weights of
/// those numbers, added from left to right; "(..)" is a sum of its own; "[..]" adds those weights and then multiplies.
float Grouped(const char*& text, const std::vector<float>& values, const float* weights) {
  // Base 36 turns one character into a tap number, so 'a' is 10 and 'l' is 21. `text` is a
  // reference, so nested calls share one reading position.
  const auto next = [&] { return std::stoi(std::string(1, *text++), nullptr, 36); };
  float sum = 0;
  while (*text && *text != ')') {
    if (*text == '(') {
      sum += Grouped(++text, values, weights);
      // The inner call stops on its ')' without consuming it.
      ++text;
    } else if (*text == '[') {
      float merged = 0;
      int tap = 0;
      // Only weights are added up; the value is that of the last tap listed, which serves for all
      // because the listed taps read the same repeated edge pixel. "[012](345)" gives (w0 + w1 +
      // w2) * v2 + (w3 * v3 + w4 * v4 + w5 * v5). Brackets need non-null weights.
      for (++text; *text != ']';) merged += weights[tap = next()];
      sum += merged * values[tap];
      ++text;
    } else {
      const int tap = next();
      sum += values[tap] * (weights ? weights[tap] : 1);
    }
  }
  return sum;
}

float SumAs(const char* grouping, const std::vector<float>& values, const float* weights = nullptr) {
  return Grouped(grouping, values, weights);
}

Tables RandomWeights(std::vector<int32_t> index, int taps, uint32_t seed) {
  Tables tables{std::move(index)};
  for (const double value :
       Picture::Random({taps, static_cast<int>(tables.index.size())}, k32f, {}, ~seed / 2).samples) {
    // Maps 0 to 255 onto about -0.3 to 0.97, so that sums mix signs. The weights of one index lie
    // next to each other.
    tables.weights.push_back(static_cast<float>(value / 201 - 0.3));
  }
  return tables;
}

/// Tables that pick the pixel at each index.
Tables OneHot(std::vector<int32_t> index, int taps) {
  Tables tables{std::move(index)};
  // The 1 stands at position 2 of six or 1 of four, which is where TapsAround puts the indexed
  // pixel itself.
  for (size_t i = 0; i < tables.index.size() * taps; ++i) tables.weights.push_back(int(i % taps) == taps / 2 - 1);
  return tables;
}

/// The pixels around (x, y), to the side or downwards, with the picture's edges repeated.
std::vector<float> TapsAround(const Picture& picture, int x, int y, int taps, bool across) {
  std::vector<float> values;
  // Six taps run from -2 to 3 around the index, four from -1 to 2. Only the horizontal direction
  // is clamped, so a vertical caller must keep all its rows inside the picture.
  for (int k = 1 - taps / 2; k <= taps / 2; ++k) {
    values.push_back(across ? picture.At(std::clamp(x + k, 0, picture.size.width - 1), y) : picture.At(x, y + k));
  }
  return values;
}

using Groupings = std::vector<const char*>;

// Random weights across and a one-hot table downwards leave the horizontal sum as it is, so its
// rounding can be compared exactly. groupings[x] belongs to output column x, and only channel 0 is
// compared.
void ExpectColumnSums(Kernel kernel, int taps, Layout layout, const std::vector<int32_t>& index,
                      const Groupings& groupings, bool startsAtLeftEdge = true) {
  for (uint32_t seed = 0; seed < kSeeds; ++seed) {
    const Picture source = Picture::Random({16, 8}, k32f, layout, seed);
    const Tables columns = RandomWeights(index, taps, seed);
    const Picture result = Filtered(source, kernel, columns, OneHot({3}, taps), startsAtLeftEdge);
    for (size_t x = 0; x < index.size(); ++x) {
      ASSERT_EQ(result.At(x, 0),
                SumAs(groupings[x], TapsAround(source, index[x], 3, taps, true), &columns.weights[taps * x]))
          << source << "column " << x;
    }
  }
}

// The other way round: the one-hot table picks column 4, and only the vertical sum around row 3
// rounds. Six taps read rows 1 to 6 of the 8.
void ExpectRowSums(Kernel kernel, int taps, Layout layout, const char* grouping) {
  for (uint32_t seed = 0; seed < kSeeds; ++seed) {
    const Picture source = Picture::Random({8, 8}, k32f, layout, seed);
    const Tables rows = RandomWeights({3}, taps, seed);
    ASSERT_EQ(Filtered(source, kernel, OneHot({4}, taps), rows).At(0, 0),
              SumAs(grouping, TapsAround(source, 4, 3, taps, false), rows.weights.data()))
        << source;
  }
}

constexpr const char* kInOrder = "012345";
constexpr const char* kInPairs = "(01)(23)(45)";
// Even and odd taps are summed apart in both of these, but (0 + 4) + 2 and (0 + 2) + 4 can differ
// in the last bit.
constexpr const char* kEvenColumn = "(042)(153)";
constexpr const char* kOddColumn = "(024)(135)";

TEST(ResizeArithmetic, LanczosGroupsItsSums) {
  ForEachSimdLevel([] {
    const Kernel kernel = OfType(ResizeKernelTable().lanczos, k32f);
    // In 16 columns these are the indices whose six taps leave the picture. Index 0 reads columns
    // -2 to 3, so taps 0, 1 and 2 land on column 0 and give [012]; index 13 reads 11 to 16, so
    // taps 4 and 5 share column 15 and give [45].
    const std::vector<int32_t> borders = {0, 1, 13, 14, 15};
    const Groupings generic = {"[012](345)", "[01](2345)", "0123[45]", "012[345]", "01[2345]"};
    const Groupings sse = {"[012](354)", "[01](2354)", "0123[54]", "012[354]", "01[2354]"};
    const Groupings avx = {"[012](354)", "[01]((23)(45))", "(01)(23)[45]", "201[345]", "01[2345]"};
    // Under AVX, one channel differs from three only at indices 0 and 14.
    const Groupings avxOneChannel = {"[012]3(45)", avx[1], avx[2], "01(2[345])", avx[4]};
    ExpectColumnSums(kernel, 6, {3, 3}, borders, OfLevel({generic, sse, avx}));
    ExpectColumnSums(kernel, 6, {1, 1}, borders, OfLevel({generic, sse, avxOneChannel}));
    // With startsAtLeftEdge false, four channels at index 14 follow the generic grouping under
    // AVX, not avx[3].
    ExpectColumnSums(kernel, 6, {4, 4}, {14}, {OfLevel({generic[3], sse[3], generic[3]})}, false);

    // Indices 2 and 12 are the first and last whose taps all stay inside, reading columns 0 to 5
    // and 10 to 15.
    ExpectColumnSums(kernel, 6, {4, 4}, {2, 12}, Groupings(2, OfLevel({kInOrder, kInPairs, kInPairs})));
    const char* const rotated = "(23)(45)(01)";
    // With one channel the grouping changes between neighbouring outputs. Output 0 is a border;
    // under SSE outputs 1 to 4 alternate between odd and even, and output 5, the last, is even
    // again.
    ExpectColumnSums(kernel, 6, {1, 1}, {1, 2, 3, 4, 5, 6},
                     OfLevel<Groupings>({{generic[1], kInOrder, kInOrder, kInOrder, kInOrder, kInOrder},
                                         {sse[1], kOddColumn, kEvenColumn, kOddColumn, kEvenColumn, kEvenColumn},
                                         {avx[1], kInPairs, rotated, kInPairs, rotated, kOddColumn}}));

    // Under AVX packed rows are added in pairs, while three channels in a stride of four keep the
    // plain order.
    ExpectRowSums(kernel, 6, {3, 3}, OfLevel({kInOrder, kInOrder, kInPairs}));
    ExpectRowSums(kernel, 6, {3, 4}, kInOrder);
  });
}

TEST(ResizeArithmetic, LanczosWeightsFollowTheWindowAndTheirSumOrder) {
  const auto& table = LanczosWindowTable();
  // Stored numbers, some a unit of the last place from the formula's, are held exactly.
  const std::pair<int, float> kEntries[] = {{0, 1},
                                            {1, 0.99981719f},
                                            {50, 0.60792708f},
                                            {100, -0.f},
                                            {101, -0.00815418f},
                                            {150, -0.13509491f},
                                            {200, 0},
                                            {201, 0.00203415f},
                                            {250, 0.02431709f},
                                            {299, 0.00001118f},
                                            {300, 0},
                                            {301, 0}};
  for (const auto& [i, value] : kEntries) EXPECT_EQ(table[i], value) << i;
  // EXPECT_EQ takes -0 and 0 as equal, so the sign of entry 100 needs its own check.
  EXPECT_TRUE(std::signbit(table[100]));
  EXPECT_NEAR(table[137], -0.147255f, 1e-6);

  // A fraction of 0 puts the whole weight on the third tap, and one just below 0 must do the same
  // within the tolerance. The six weights for 0.25 add up to 1.
  const float kFractions[] = {0, 0.25f, -1e-7f};
  const float kWeights[] = {0,         0,          1,         0, 0, 0, 0.030112f, -0.133275f, 0.892771f,
                            0.271011f, -0.067997f, 0.007378f, 0, 0, 1, 0,         0,          0};
  ForEachSimdLevel([&] {
    float weights[18];
    ComputeLanczosWeights(kFractions, weights);
    for (int i = 0; i < 18; ++i) EXPECT_NEAR(weights[i], kWeights[i], 1e-6) << i;

    // Outside the generic level each of the three positions adds its window in its own order, so
    // equal fractions can get divisors that differ in the last bit.
    const Groupings paired = {"123054", "013452", "013245"};
    const Groupings orders = OfLevel({Groupings(3, kInOrder), paired, paired});
    // Multiples of 1/128 are exact in binary, so repeated addition gathers no error.
    for (float t = 1.f / 128; t < 1; t += 1.f / 128) {
      std::vector<float> window;
      for (int k = 0; k < 6; ++k) {
        // The table has 100 entries for each unit of distance, and values between entries are
        // interpolated linearly. For t = 0.25, tap 2 lies at 25 and tap 0 at 225.
        const float at = std::abs(k - 2 - t) * 100;
        window.push_back(table[int(at)] + (at - int(at)) * (table[int(at) + 1] - table[int(at)]));
      }
      ComputeLanczosWeights(std::array{t, t, t}, weights);
      // The order affects only the divisor, so one weight of each window is enough to show it.
      for (int i = 0; i < 3; ++i) ASSERT_EQ(weights[6 * i + 2], window[2] / SumAs(orders[i], window)) << t;
    }
  });
}

// The order matters: CubicAs uses these values as indices into its arrays.
enum class CubicForm { kBody, kAcross, kDown, kAvxAcross, kAvxDown };

// A cubic through four pixels, built from forward differences: p[0] + c1 * d1 + c2 * d2 + c3 * d3,
// with t measured from p[1]. For p = 0, 1, 4, 9 and t = 0.5 this is 0 + 1.5 * 1 + 0.375 * 2 + 0 =
// 2.25, the square of 1.5. The forms differ only in rounding.
float CubicAs(CubicForm form, const std::vector<float>& p, float t) {
  using enum CubicForm;
  const float c1 = 1 + t;
  const float c2 = (t * c1) * 0.5f;
  // The body multiplies by a float just under a third where the other forms divide by 3.
  const float c3 = form == kBody ? ((t - 1) * 0.333333313465118408203125f) * c2 : ((t - 1) * c2) / 3;
  const bool down = form == kDown || form == kAvxDown;
  const float d1 = p[1] - p[0];
  const float d2 = down ? (p[2] - d1) - p[1] : (p[2] - p[1]) - d1;
  // Four ways to write p[3] - 3 * p[2] + 3 * p[1] - p[0], in the order of CubicForm. kAvxDown has
  // no entry of its own, so the lookup below sends it to kDown.
  const float d3[] = {((p[3] - p[2]) - p[2]) + (p[1] - d2), (((p[1] - p[2]) - p[2]) + p[3]) - d2,
                      (((p[3] - d2) - p[2]) - p[2]) + p[1], (p[3] - ((p[2] - p[1]) + p[2])) - d2};
  // The digits here number the four terms of the polynomial, not pixels.
  const char* const groupings[] = {"(01)(23)", "0321", "3210", "0123", "1230"};
  const float coefficients[] = {1, c1, c2, c3};
  return SumAs(groupings[int(form)], {p[0], d1, d2, d3[int(down ? kDown : form)]}, coefficients);
}

TEST(ResizeArithmetic, CubicHasABodyAndATail) {
  using enum CubicForm;
  ForEachSimdLevel([] {
    const Kernel kernel = OfType(ResizeKernelTable().cubic, k32f);
    for (uint32_t seed = 0; seed < kSeeds; ++seed) {
      for (const Layout layout : kLayouts) {
        const Picture source = Picture::Random({8, 4}, k32f, layout, seed);
        // A cubic table has one weight for each index, the fraction t itself.
        const Tables columns = RandomWeights({1, 2, 3, 4, 5}, 1, seed);
        const float down = 0.37f + seed / 30.f;
        const Picture result = Filtered(source, kernel, columns, {{1}, {down}});
        // Columns 0 and 3 are the ends of the first group of four; column 4 is left over.
        for (const int x : {0, 3, 4}) {
          const bool bodyAcross = layout.channels > 1 || x < 4;
          // Downwards, three packed channels have a tail at column 4 too, and three channels in a
          // stride of four use the tail's form throughout.
          const bool bodyDown = layout.IsPacked() && (layout.channels == 4 || x < 4);
          std::vector<float> rows;
          // Rows are interpolated across first and then combined downwards; the reverse order
          // could round differently.
          for (int y = 0; y < 4; ++y) {
            rows.push_back(
                CubicAs(bodyAcross ? OfLevel({kAcross, kBody, kBody}) : OfLevel({kAcross, kAcross, kAvxAcross}),
                        TapsAround(source, x + 1, y, 4, true), columns.weights[x]));
          }
          ASSERT_EQ(result.At(x, 0),
                    CubicAs(bodyDown ? OfLevel({kDown, kBody, kBody}) : OfLevel({kDown, kDown, kAvxDown}), rows, down))
              << source << "column " << x;
        }
      }
    }

    Picture step({4, 4}, k32f);
    for (int y = 0; y < 4; ++y) step.At(3, y) = 255;
    // At t = 2 the pixels 0, 0, 0, 255 give d1 = d2 = 0, d3 = 255 and c2 = 3. The tail's c3 is 3 /
    // 3 = 1, which gives 255; the body's is 0.99999994, which gives 254.99998.
    const double body = OfLevel({255.f, 254.99998f, 254.99998f});
    EXPECT_EQ(Filtered(step, kernel, {std::vector(5, 1), std::vector(5, 2.f)}, {{1}, {0}}).samples,
              (std::vector<double>{body, body, body, body, 255}));
  });
}

/// What a weighted filter makes of each of `values`.
std::vector<double> Rounded(Kernel kernel, int taps, ElementType type, const std::vector<float>& values) {
  // In a picture of ones, a one-hot weight multiplied by the wanted value makes the sum exactly
  // that value, so only the final conversion shows.
  Tables columns = OneHot(std::vector(values.size(), 3), taps);
  for (size_t i = 0; i < columns.weights.size(); ++i) columns.weights[i] *= values[i / taps];
  return Filtered({{8, 8}, type, {}, 1}, kernel, columns, OneHot({3}, taps)).samples;
}

TEST(ResizeArithmetic, RoundsJustBelowAHalfByLevel) {
  ForEachSimdLevel([] {
    const ResizeKernelTable kernels;
    const double body = OfLevel({2, 3, 3});
    for (const ElementType type : {k8u, k16u}) {
      Picture ramp({4, 4}, type);
      ramp.ForEach([&](int x, int y, int) { ramp.At(x, y) = x + 1; });
      // On the ramp 1, 2, 3, 4 the result is 2 + t, here the float next below 2.5. SSE and AVX
      // take it to 3 in the first four columns, but the last column gives 2.
      const Tables justBelowHalf{std::vector(5, 1), std::vector(5, 0.5f - 0x1p-22f)};
      EXPECT_EQ(Filtered(ramp, OfType(kernels.cubic, type), justBelowHalf, {{1}, {0}}).samples,
                (std::vector<double>{body, body, body, body, 2}));
      EXPECT_EQ(Rounded(OfType(kernels.lanczos, type), 6, type, {2.4999998f, 2.5f, -7, 70000}),
                (std::vector<double>{body, 3, 0, type == k8u ? 255.0 : 65535.0}));
    }
  });
}

TEST(ResizeArithmetic, WeightedKernelsCopyGroupAndRound) {
  const ResizeKernelTable kernels(kSse);
  for (const ElementType type : kTypes) {
    for (const Layout layout : kLayouts) {
      for (const auto& [row, taps] : {std::pair{kernels.weighted4Tap, 4}, {kernels.weighted6Tap, 6}}) {
        // This width leaves exactly five indices whose taps all fit: 2 to 6 in ten columns for six
        // taps.
        const Picture source = Picture::Random({taps + 4, 20}, type, layout, 1);
        const int first = taps / 2 - 1;
        const Tables columns = OneHot({first, first + 1, first + 2, first + 3, first + 4}, taps);
        // Repeating the first row, moving on and ending at the last row that fits covers source
        // rows that are reused as well as rows that are skipped.
        const Tables rows = OneHot({first, first, 5, 19 - taps / 2}, taps);
        const Picture result = Filtered(source, OfType(row, type), columns, rows);
        result.ForEach([&](int x, int y, int c) {
          ASSERT_EQ(result.At(x, y, c), source.At(columns.index[x], rows.index[y], c)) << source << taps << " taps";
        });
      }
    }
  }

  const Kernel fourTaps = OfType(kernels.weighted4Tap, k32f);
  const char* const pairs = "(01)(23)";
  // The fifth column, past the group of four, pairs its taps differently.
  ExpectColumnSums(fourTaps, 4, {1, 1}, {1, 2, 3, 4, 5}, {pairs, pairs, pairs, pairs, "(02)(13)"});
  ExpectColumnSums(fourTaps, 4, {3, 3}, {1}, {"(03)(12)"});
  ExpectRowSums(fourTaps, 4, {4, 4}, pairs);
  ExpectColumnSums(OfType(kernels.weighted6Tap, k32f), 6, {1, 1}, {2, 3, 4}, {kEvenColumn, kOddColumn, kEvenColumn});

  // Four taps take halves to the even neighbour, 2.5 to 2 and 3.5 to 4; six taps take them away
  // from zero, 2.5 to 3 and -2.5 to -3. Both saturate at the 16-bit limits.
  const std::vector<float> values = {2.5f, 3.5f, -2.5f, -2, 40000, -40000};
  EXPECT_EQ(Rounded(OfType(kernels.weighted4Tap, k16s), 4, k16s, values),
            (std::vector<double>{2, 4, -2, -2, 32767, -32768}));
  EXPECT_EQ(Rounded(OfType(kernels.weighted6Tap, k16s), 6, k16s, values),
            (std::vector<double>{3, 4, -3, -2, 32767, -32768}));

  EXPECT_EQ(ResizeKernelTable(kGeneric).weighted4Tap, KernelsByType{});
  EXPECT_EQ(ResizeKernelTable(kAvx).weighted6Tap, KernelsByType{});
}

TEST(ResizeArithmetic, SuperSamplingGroupsItsRuns) {
  const char* const inOrder = "0123456789abcdefghijkl";
  // Columns 0 and 1 come before the multiple of 8 and join the first lane. Columns 2 to 9 each
  // start a lane and add the column eight further on, a to h; i to l follow one by one.
  const char* const eightAdjacent = "(((012a)(6e))((3b)(7f)))(((4c)(8g))((5d)(9h)))ijkl";
  const char* const eightEvenAndOdd = "(((012a)(6e))((4c)(8g)))(((3b)(7f))((5d)(9h)))ijkl";
  const char* const channelLanes = "(((08)(4c))((19)(5d)))(((2a)(6e))((3b)(7f)))ghijkl";
  const struct {
    int channels;
    double width, yFactor;
    int pixel;
    const char* groupings[3];
  } kCases[] = {
      // The second pixel starts in column 22, two before a multiple of 8; the third in column 44, four before one.
      {1, 22, 1, 1, {eightEvenAndOdd, eightAdjacent, eightAdjacent}},
      {1,
       22,
       1,
       2,
       {"(((08)(4c))((2a)(6e)))(((19)(5d))((3b)(7f)))ghijkl", channelLanes,
        "(((01234c)(8g))((5d)(9h)))(((6e)(ai))((7f)(bj)))kl"}},
      {1, 22, 0.8, 1, {inOrder, inOrder, "((0126aei)(37bfj))((48cgk)(59dhl))"}},
      {3, 22, 1, 1, {inOrder, inOrder, inOrder}},
      {4, 22, 1, 1, {inOrder, inOrder, channelLanes}},
      {4, 8, 1, 0, {"01234567", "01234567", "01234567"}},
      {4, 8.5, 1, 0, {"012345678", "012345678", "((04)(15))((26)(37))8"}},
  };
  ForEachSimdLevel([&] {
    for (const auto& c : kCases) {
      for (uint32_t seed = 0; seed < kSeeds; ++seed) {
        const Picture source = Picture::Random({66, 1}, k32f, {c.channels, c.channels}, seed);
        std::vector<float> columns;
        // A width of 8.5 gives nine terms, the last weighted 0.5. The start uses the truncated
        // width, so a case with a fractional width must look at pixel 0.
        for (int k = 0; k < c.width; ++k) {
          columns.push_back(source.At(c.pixel * static_cast<int>(c.width) + k, 0) * std::min(1.0, c.width - k));
        }
        // The run is summed in single precision and scaled once at the end; scaling each term
        // would round differently.
        ASSERT_EQ(Resized(source, {ResizeMethod::kSuperSample, 1 / c.width, c.yFactor}).At(c.pixel, 0),
                  static_cast<float>(SumAs(OfLevel(c.groupings), columns) * (1 / c.width * c.yFactor)))
            << "case " << &c - kCases;
      }
    }
  });
}

TEST(RowSums, AddOrOverwriteOnlyTheirChannels) {
  const int16_t rows[] = {1, -2, 3, 99, 10, -20, 30, 99};
  const auto* bottom = reinterpret_cast<const uint8_t*>(rows + 4);
  std::vector<int32_t> sums(4, 100);
  // A step of -8 bytes leads from the bottom row to the one above, so the first total is 100 + 10
  // + 1 = 111. The fourth total stays 100, as the pixel has three channels in a stride of four.
  SumRowBlock<int16_t>(bottom, -8, 1, 2, {3, 4}, sums.data());
  EXPECT_EQ(sums, (std::vector{111, 78, 133, 100}));
  SumRowBlockAfresh<int16_t>(bottom, -8, 1, 1, {3, 4}, sums.data());
  EXPECT_EQ(sums, (std::vector{10, -20, 30, 100}));
}

TEST(RowSums, BoxesAdvanceByTheirWidthWhateverTheirHeight) {
  float source[6][5];
  for (int i = 0; i < 30; ++i) source[i / 5][i % 5] = static_cast<float>(i);
  float scratch[8] = {};
  std::vector<float> boxes(6);
  // Boxes 2 wide and 4 high: the first adds 0, 1, 5, 6, 10, 11, 15 and 16 to 64, times 0.25 is 16.
  // The third has only column 4 left. The second row of boxes starts at source row 2, not 4, and
  // gives 144 * 0.25 = 36.
  DownscaleBox_32f_C1<2, 4>(source[0], boxes.data(), 20, 12, 5, 2, 0.25, scratch);
  EXPECT_EQ(boxes, (std::vector<float>{16, 20, 11.5, 36, 40, 21.5}));
  boxes.resize(4);
  // Boxes 4 wide and 2 high move down by 4, so the second row starts with 20 and its first box
  // adds up to 192.
  DownscaleBox_32f_C1<4, 2>(source[0], boxes.data(), 20, 8, 5, 2, 1, scratch);
  EXPECT_EQ(boxes, (std::vector<float>{32, 13, 192, 53}));
}

}  // namespace
}  // namespace drevo::resize::test
