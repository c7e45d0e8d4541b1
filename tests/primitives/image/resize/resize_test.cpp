/*
 * Checks the resizer against a slow double-precision model, hand-computed tables, the exact
 * fixed-point formulas and ffmpeg. AxesOf splits a request into one Axis per direction, ModelTaps
 * lists the weighted source pixels behind one destination coordinate, and ExpectNearModel
 * multiplies the two lists into an expected picture and bounds the worst error at the SIMD levels
 * it runs. Pictures and requests come from fixed seeds, so a failure repeats. The later tests
 * cover agreement between levels, invariants, cut-off destinations, overflow and the order in
 * which bad requests are refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "picture.h"
#include "primitives/image/resize/axis.h"
#include "support/command.h"
#include "support/guarded_buffer.h"
#include "support/simd_levels.h"

namespace drevo::resize::test {
namespace {

using namespace drevo::test;
using enum ElementType;
using enum ResizeMethod;

constexpr ResizeMethod kMethods[] = {kNearest, kLinear, kCubic, kLanczos, kSuperSample};

// Signed 16-bit samples go only with nearest and linear. The comparison depends on the order of
// the enumerators, as does the std::min that lowers the method in the random test.
bool Serves(ResizeMethod method, ElementType type) { return type != k16s || method <= kLinear; }

// The model: each destination pixel is a weighted sum of source pixels, in double precision.

struct Tap {
  // Counted from the edge of the image, not of the rectangle. An index may occur more than once in
  // a list; the weights then add up.
  int index;
  double weight;
};
using Taps = std::vector<Tap>;

// At zero the quotient would be 0 / 0, so the limit 1 is returned directly.
double Sinc(double x) { return x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

/// The polynomial through `count` pixels around `position`, moved inside the image where need be.
Taps LagrangeTaps(double position, int count, int imageExtent) {
  // The 1e-7 keeps a position that rounding left just below a whole number from falling back one
  // pixel. For position 2.4 and four taps, first is 2 - 1 = 1, giving pixels 1 to 4; at 0.3 it
  // would be -1 and is moved to 0. The image must have at least `count` pixels, or the clamp has
  // crossed limits.
  const int first = std::clamp(static_cast<int>(position + 1e-7) - (count / 2 - 1), 0, imageExtent - count);
  Taps taps;
  for (int i = first; i < first + count; ++i) {
    taps.push_back({i, 1});
    // The Lagrange basis: weight i is 1 at pixel i and 0 at the other taps. With two taps at
    // position 2.25, pixel 2 gets 0.75 and pixel 3 gets 0.25.
    for (int j = first; j < first + count; ++j) taps.back().weight *= j == i ? 1 : (position - j) / (i - j);
  }
  return taps;
}

// Six taps of a sinc windowed by a sinc three times as wide. Unlike LagrangeTaps, the window stays
// put at a border and the border pixel is repeated.
Taps LanczosTaps(double position, int imageExtent) {
  Taps taps;
  double sum = 0;
  for (int k = -2; k <= 3; ++k) {
    const int i = static_cast<int>(position) + k;
    // Only the index is clamped; the weight still uses the unclamped distance, as if the image
    // went on beyond its edge.
    taps.push_back({std::clamp(i, 0, imageExtent - 1), Sinc(i - position) * Sinc((i - position) / 3)});
    sum += taps.back().weight;
  }
  // The windowed weights do not add up to exactly 1, and without this division a flat area would
  // change its value.
  for (Tap& tap : taps) tap.weight /= sum;
  return taps;
}

// The source pixels and weights for destination coordinate `n` along one axis. Supersampling
// averages an area; the other methods first find a position and then weigh the pixels around it.
Taps ModelTaps(ResizeMethod method, const Axis& axis, int n) {
  if (method == kSuperSample) {
    Taps taps;
    for (int i = 0; i < axis.rectExtent; ++i) {
      // The overlap of source pixel i with the destination pixel's span, both relative to the
      // rectangle. For factor 0.4 and n = 1 the span is 2.5 to 5, so pixels 2, 3 and 4 are covered
      // by 0.5, 1 and 1 and get the weights 0.2, 0.4 and 0.4.
      const double covered = std::min(i + 1.0, (n + 1) / axis.factor) - std::max(i + 0.0, n / axis.factor);
      if (covered > 0) taps.push_back({axis.rectStart + i, covered * axis.factor});
    }
    return taps;
  }
  const double scaled = axis.rectExtent * axis.factor;
  // Interpolation places the first and last destination pixels on the first and last source
  // pixels: 4 pixels at factor 2 give a step of 3 / 7. A scaled extent of 1 or less has no second
  // pixel to reach, and the zero step avoids a division by zero or a negative step.
  const double endToEnd = scaled > 1 ? (axis.rectExtent - 1) / (scaled - 1) : 0;
  // When the factor is not a scale, it is itself the distance in source pixels between
  // neighbouring destination pixels.
  const double step = !axis.factorIsScale ? axis.factor : method == kNearest ? 1 / axis.factor : endToEnd;
  // Nearest samples at the centre of the destination pixel, hence the extra 0.5; the interpolating
  // methods count from its index.
  double position = axis.shift + (method == kNearest ? n + 0.5 : n) * step;
  // Positions past the rectangle stay on its last pixel, and those before it, which a negative
  // shift can cause, on its first.
  if (position + 1e-7 >= axis.rectExtent) position = axis.rectExtent - 1;
  position = axis.rectStart + std::max(position, 0.0);
  if (method == kNearest) return {{static_cast<int>(position + 1e-7), 1}};
  if (method == kLanczos) return LanczosTaps(position, axis.imageExtent);
  // A position may lie up to almost one pixel past the rectangle's last pixel. It is held back
  // only at the image's edge, so pixels outside the rectangle but inside the image can contribute.
  return LagrangeTaps(std::min(position, axis.imageExtent - 1.0), method == kLinear ? 2 : 4, axis.imageExtent);
}

// Cuts the rectangle at the image's right and bottom edges: in a 20 by 30 image, {19, 29, 5, 5}
// leaves a single pixel. The rectangle must start inside the image.
std::pair<Axis, Axis> AxesOf(const Picture& source, const Scaling& s) {
  const auto [width, height] = source.size;
  const ImageRect r = s.rect.value_or(ImageRect{0, 0, width, height});
  return {{width, r.x, std::min(r.width, width - r.x), s.xFactor, s.sampling.xShift, s.sampling.factorsAreScales},
          {height, r.y, std::min(r.height, height - r.y), s.yFactor, s.sampling.yShift, s.sampling.factorsAreScales}};
}

/// The rounding of the result, plus what the method's weights cost: Q14 for linear, the window table for Lanczos.
double Tolerance(ResizeMethod method, ElementType type) {
  if (method == kNearest) return 0;
  const double ofRange = method == kLinear ? 1.7e-4 : method == kLanczos ? 1.95e-4 : 2e-6;
  // Integer results may be off by half a unit from rounding, floats not. For linear this gives
  // about 0.54 for 8 bits and 11.6 for 16 bits; float samples are judged on a range of 255.
  return (type == k32f ? 0 : 0.5) + ofRange * (type == k16u || type == k16s ? 65535 : 255);
}

// `modelMethod` is separate from scaling.method because a small image is expected to be resized
// with a simpler method than the one requested.
void ExpectNearModel(const Picture& source, const Scaling& scaling, ResizeMethod modelMethod) {
  // Resized once just for the destination's size, type and layout; the loop below replaces the
  // samples with the model's.
  Picture expected = Resized(source, scaling);
  const auto [xAxis, yAxis] = AxesOf(source, scaling);
  std::vector<Taps> columns;
  std::vector<Taps> rows;
  for (int x = 0; x < expected.size.width; ++x) columns.push_back(ModelTaps(modelMethod, xAxis, x));
  for (int y = 0; y < expected.size.height; ++y) rows.push_back(ModelTaps(modelMethod, yAxis, y));
  expected.ForEach([&](int x, int y, int c) {
    double sum = 0;
    for (const Tap& row : rows[y]) {
      for (const Tap& column : columns[x]) sum += row.weight * column.weight * source.At(column.index, row.index, c);
    }
    // Cubic and Lanczos have negative weights and can overshoot the range, where an unsigned
    // result must saturate. Signed samples need no clamp, since nearest and linear stay between
    // their source values.
    const bool isUnsigned = source.type == k8u || source.type == k16u;
    expected.At(x, y, c) = isUnsigned ? std::clamp<double>(sum, 0, source.type == k8u ? 255 : 65535) : sum;
  });
  ForEachSimdLevel([&] {
    const Picture actual = Resized(source, scaling);
    double worst = 0;
    for (size_t i = 0; i < actual.samples.size(); ++i) {
      const double error = std::abs(actual.samples[i] - expected.samples[i]);
      // The negated comparison also catches NaN, for which `error <= worst` is false. It is stored
      // as infinity so that no later sample can replace it.
      if (!(error <= worst)) worst = std::isnan(error) ? INFINITY : error;
    }
    EXPECT_LE(worst, Tolerance(modelMethod, source.type)) << source << scaling;
  });
}

TEST(Resize, StaysNearTheModelAtEveryEdge) {
  // For the 20 by 30 source: a rectangle larger than the image, two inside it, one cut down to the
  // corner pixel, and one that ends exactly at both edges.
  const ImageRect kRects[] = {{0, 0, 99, 99}, {1, 1, 9, 7}, {2, 2, 16, 27}, {19, 29, 5, 5}, {17, 22, 3, 8}};
  uint32_t seed = 0;
  for (const ResizeMethod method : kMethods) {
    for (const ElementType type : kTypes) {
      if (!Serves(method, type)) continue;
      for (const Layout layout : kLayouts) {
        const Picture source = Picture::Random({20, 30}, type, layout, ++seed);
        for (const ImageRect& rect : kRects) {
          // Supersampling only shrinks, so both of its factors stay below 1; the other methods
          // enlarge one axis and shrink the other.
          ExpectNearModel(source,
                          method == kSuperSample ? Scaling{method, 0.7, 0.5, rect} : Scaling{method, 1.7, 0.8, rect},
                          method);
        }
        ExpectNearModel(source, {method, 0.25, 1.0 / (1 + seed % 7)}, method);
      }
    }
  }
}

/// The buffers are exactly as large as they must be, so the address sanitizer sees any stray read.
TEST(Resize, StaysNearTheModelAndInsideItsBuffersForRandomRequests) {
  // One generator feeds all the requests, so adding, removing or reordering a draw changes every
  // request after it.
  std::mt19937 random(1);
  const auto below = [&](int limit) { return static_cast<int>(random() % limit); };
  for (int round = 0; round < 500 && !HasFailure(); ++round) {
    const ImageSize size{1 + below(round % 2 ? 40 : 9), 1 + below(round % 3 ? 20 : 9)};
    // The product makes at least half of the offsets zero. Extents go up to 44 while the image is
    // at most 40 wide, so many rectangles reach past it.
    const ImageRect rect{below(2) * below(size.width), below(2) * below(size.height), 1 + below(44), 1 + below(44)};
    Scaling scaling{kMethods[below(5)], 1, 1, rect};
    const bool interpolates = scaling.method != kSuperSample;
    const auto factorFor = [&](int extent) {
      const double factor = below(5) == 0 ? 0 : below(3) == 0 ? 1.0 / (1 + below(5)) : below(1000) / 1000.0;
      // The lower bound keeps the scaled extent at half a pixel or more, since anything less is
      // refused with kDestinationTooSmall. For an extent of 8 the smallest factor is 0.0625.
      return std::max(0.5 / extent, factor * (interpolates ? 1 + below(2) : 1));
    };
    scaling.xFactor = factorFor(std::min(rect.width, size.width - rect.x));
    scaling.yFactor = factorFor(std::min(rect.height, size.height - rect.y));
    scaling.bottomUp = below(2);
    // Shifts run from -3 to 3 in quarter pixels, so positions also fall before and beyond the
    // rectangle.
    if (interpolates && below(3) == 0) scaling.sampling = {below(25) / 4.0 - 3, below(25) / 4.0 - 3};

    // The method the result must match. It depends on the shorter side of the whole image, not of
    // the rectangle: under 2 pixels only nearest is left, under 4 linear, under 8 cubic. A request
    // is never raised to a richer method.
    ResizeMethod lowered = scaling.method;
    const int side = std::min(size.width, size.height);
    if (interpolates)
      lowered = std::min(lowered, side < 2 ? kNearest : side < 4 ? kLinear : side < 8 ? kCubic : kLanczos);
    // Here the factors become steps of 0.5 to 7.75 source pixels, tried only where the method was
    // not lowered.
    if (interpolates && lowered == scaling.method && below(4) == 0) {
      scaling.sampling.factorsAreScales = false;
      scaling.xFactor = 0.5 + below(30) / 4.0;
      scaling.yFactor = 0.5 + below(30) / 4.0;
    }
    // Judged by the lowered method, so k16s may be drawn with a Lanczos request on a tiny image.
    // Drawing from the first three types must leave k16s out, so it has to stay fourth in kTypes.
    const ElementType type = kTypes[below(Serves(lowered, k16s) ? 4 : 3)];
    const Picture source = Picture::Random(size, type, kLayouts[below(4)], round);
    scaling.planar = source.layout.channels > 1 && below(4) == 0;
    ExpectNearModel(source, scaling, lowered);
  }
}

TEST(Resize, BuildsTheTablesOfKnownExamples) {
  AxisTables nearest(kNearest, k8u, 2);
  // Half size puts the centres at 0.5 * 2 = 1 and 1.5 * 2 = 3.
  const int32_t* centres = nearest.Fill({4, 0, 4, 0.5}).index;
  EXPECT_EQ(std::vector(centres, centres + 2), (std::vector{1, 3}));

  AxisTables linear(kLinear, k8u, 8);
  // The step is 3 / 7. Pixel 1 lies at 0.4286, and 0.4286 * 16384 = 7021.7 is cut to 7021, leaving
  // 9363 for its left neighbour, so each pair adds up to 16384. The last pixel lies exactly on
  // source pixel 3 but keeps index 2 with weights 0 and 16384, so that index + 1 stays inside the
  // image.
  const AxisTable doubled = linear.Fill({4, 0, 4, 2});
  EXPECT_EQ(std::vector(doubled.index, doubled.index + 8), (std::vector{0, 0, 0, 1, 1, 2, 2, 2}));
  EXPECT_EQ(
      std::vector<int>(doubled.q14Weights, doubled.q14Weights + 16),
      (std::vector{16384, 0, 9363, 7021, 2341, 14043, 11703, 4681, 4682, 11702, 14044, 2340, 7022, 9362, 0, 16384}));

  AxisTables cubic(kCubic, k8u, 12);
  // The index names the second of four taps and stays within 1 to 5, so that index - 1 to index +
  // 2 are rows 0 to 7.
  const AxisTable rows = cubic.Fill({8, 0, 8, 1.5});
  EXPECT_EQ(std::vector(rows.index, rows.index + 12), (std::vector{1, 1, 1, 1, 2, 3, 3, 4, 5, 5, 5, 5}));
  // Positions relative to the index, in steps of 7 / 11. They leave the range 0 to 1 where the
  // index was held at a border: row 0 lies at 0 - 1 = -1 and row 11 at 7 - 5 = 2.
  const float kFractions[] = {-1, -0.3636, 0.2727, 0.9091, 0.5455, 0.1818, 0.8182, 0.4545, 0.0909, 0.7273, 1.3636, 2};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(rows.weights[i], kFractions[i], 1e-4);
}

// Computes one sample from the resizer's own tables, first across two rows and then down, with the
// rounding that each pass must have.
double LinearSample(const Picture& source, const AxisTable& columns, const AxisTable& rows, int x, int y, int c) {
  const auto mix = [](double a, double b, const int16_t* weights, int shift) {
    // Rounds half up after dropping `shift` bits. For 8-bit samples the first pass drops 8 of the
    // 14 weight bits and the second the remaining 20: 10 and 20 at equal weights give 245760 / 256
    // = 960, which is 15 * 64, and 960 * 16384 / 2^20 = 15.
    return std::floor(std::ldexp(a * weights[0] + b * weights[1], -shift) + 0.5);
  };
  double across[2];
  for (const int k : {0, 1}) {
    const auto a = static_cast<float>(source.At(columns.index[x], rows.index[y] + k, c));
    const auto b = static_cast<float>(source.At(columns.index[x] + 1, rows.index[y] + k, c));
    across[k] = source.type == k32f ? a + (b - a) * columns.weights[x]
                                    : mix(a, b, columns.q14Weights + 2 * x, source.type == k8u ? 8 : 14);
  }
  // The two float passes use different forms of the same mix, and both stay in single precision.
  // Rewriting either could change the last bit, which the exact comparison would report.
  if (source.type == k32f) return float(across[1]) * rows.weights[y] + float(across[0]) * (1 - rows.weights[y]);
  return mix(across[0], across[1], rows.q14Weights + 2 * y, source.type == k8u ? 20 : 14);
}

TEST(Resize, LinearFollowsItsFormulasExactly) {
  for (const ElementType type : kTypes) {
    for (const Layout layout : kLayouts) {
      // Many row lengths, so that vector loops are left with remainders of different sizes.
      for (int width = 1; width <= 35 && !HasFailure(); ++width) {
        const Picture source = Picture::Random({11, 3}, type, layout, width);
        const Scaling scaling{kLinear, width / 11.0, 2};
        AxisTables columnTables(kLinear, type, width);
        AxisTables rowTables(kLinear, type, 6);
        const AxisTable columns = columnTables.Fill(AxesOf(source, scaling).first);
        const AxisTable rows = rowTables.Fill(AxesOf(source, scaling).second);
        Picture expected({width, 6}, type, layout);
        expected.ForEach(
            [&](int x, int y, int c) { expected.At(x, y, c) = LinearSample(source, columns, rows, x, y, c); });
        ForEachSimdLevel([&] { EXPECT_EQ(Resized(source, scaling).samples, expected.samples) << source << scaling; });
      }
    }
  }
}

TEST(Resize, NearestAndSuperSamplingEqualFfmpeg) {
  const struct {
    ResizeMethod method;
    double factor;
    // Only factor 0.4 is allowed a difference of one, as its span of 2.5 pixels splits source
    // pixels.
    int tolerance = 0;
  } kCases[] = {{kNearest, 0.25},     {kNearest, 0.5},     {kNearest, 1.5},       {kNearest, 2},
                {kSuperSample, 0.25}, {kSuperSample, 0.5}, {kSuperSample, 0.4, 1}};
  const ImageRect all{0, 0, 80, 40};
  const Bytes source = RandomBytes(all.width * all.height, 3);
  const ScratchDir scratch;
  const auto sizeOf = [&](double factor) { return ImageSize{int(all.width * factor), int(all.height * factor)}; };
  std::string arguments = "-f rawvideo -pix_fmt gray -s 80x40 -i " + Quote(scratch.Write("source", source));
  // The loop variable must be a reference, because `&c - kCases` numbers the case and names its
  // output file. All the outputs go into one ffmpeg command, run once after the loop.
  for (const auto& c : kCases) {
    const ImageSize size = sizeOf(c.factor);
    arguments += " -vf scale=" + std::to_string(size.width) + ":" + std::to_string(size.height) +
                 ":flags=" + (c.method == kNearest ? "neighbor" : "area") + "+accurate_rnd+bitexact -f rawvideo " +
                 Quote(scratch / std::to_string(&c - kCases));
  }
  Ffmpeg(arguments);
  for (const auto& c : kCases) {
    const Bytes expected = ReadBytes(scratch / std::to_string(&c - kCases));
    const ImageSize size = sizeOf(c.factor);
    ForEachSimdLevel([&] {
      Bytes actual(size.width * size.height);
      ResizeImage_8u_C1(source.data(), {all.width, all.height}, all.width, &all, actual.data(), size.width, size,
                        c.factor, c.factor, c.method);
      // The comparison is also false when the lengths differ, so a short or missing output fails
      // too.
      EXPECT_TRUE(std::ranges::equal(actual, expected, [&](int a, int b) { return std::abs(a - b) <= c.tolerance; }))
          << "case " << &c - kCases;
    });
  }
}

TEST(Resize, LevelsDifferOnlyInRareLastBits) {
  for (const ResizeMethod method : kMethods) {
    for (const Layout layout : kLayouts) {
      for (const ElementType type : {k8u, k32f}) {
        const Picture source = Picture::Random({method == kSuperSample ? 400 : 45, 30}, type, layout, 9);
        const Scaling scaling = method == kSuperSample ? Scaling{method, 0.047, 0.9} : Scaling{method, 1.3, 1.4};
        std::vector<std::vector<double>> byLevel;
        ForEachSimdLevel([&] { byLevel.push_back(Resized(source, scaling).samples); });
        for (size_t level = 1; level < byLevel.size(); ++level) {
          SCOPED_TRACE(testing::Message() << source << scaling << " at level " << level);
          // Nearest and linear must equal level 0 bit for bit. The other methods must equal level
          // 1 up to level 3, and beyond that only for four-channel 8-bit cubic; elsewhere a level
          // is compared with itself and just the distance below limits it.
          const bool equalsLevel1 = level < 4 || (method == kCubic && type == k8u && layout.channels == 4);
          EXPECT_TRUE(byLevel[level] == byLevel[method <= kLinear ? 0 : equalsLevel1 ? 1 : level]);
          double distance = 0;
          for (size_t i = 0; i < byLevel[0].size(); ++i) distance += std::pow(byLevel[level][i] - byLevel[0][i], 2);
          // The sum of squared differences, capped at 3: for 8-bit samples, at most three may be
          // off by one in the whole picture.
          EXPECT_LE(distance, std::min(3.0, byLevel[0].size() / 1000.0));
        }
      }
    }
  }
}

TEST(Resize, KeepsItsInvariants) {
  ForEachSimdLevel([] {
    for (const ResizeMethod method : kMethods) {
      for (const ElementType type : {k8u, k16u}) {
        const Picture source = Picture::Random({13, 11}, type, {3, 3}, 4);
        const Scaling scaling{method, 0.7, method == kSuperSample ? 0.3 : 1.6};
        const Picture result = Resized(source, scaling);
        SCOPED_TRACE(testing::Message() << source << scaling);
        // A factor of 1 must give back the source exactly, whatever the method.
        EXPECT_EQ(Resized(source, {method, 1}).samples, source.samples);

        const double white = type == k8u ? 255 : 65535;
        // Full white shows both weights that do not add up to one and sums that overflow.
        EXPECT_EQ(Resized({source.size, type, source.layout, white}, scaling).samples,
                  Picture(result.size, type, source.layout, white).samples);

        Scaling varied = scaling;
        varied.bottomUp = true;
        Picture threeOfFour = source;
        // The same three channels, now stored four apart and with rows bottom up; neither may
        // change a sample.
        threeOfFour.layout.stride = 4;
        EXPECT_EQ(Resized(threeOfFour, varied).samples, result.samples);

        varied.planar = true;
        const Picture planes = Resized(source, varied);
        Picture lastPlane(source.size, type);
        // The third channel as a picture of its own must come out like the third plane of the
        // planar run.
        lastPlane.ForEach([&](int x, int y, int) { lastPlane.At(x, y) = source.At(x, y, 2); });
        const Picture alone = Resized(lastPlane, scaling);
        alone.ForEach([&](int x, int y, int) { ASSERT_EQ(planes.At(x, y, 2), alone.At(x, y)); });
      }
    }
  });
}

TEST(Resize, ASmallerDestinationGetsTheTopLeftPart) {
  const Picture source = Picture::Random({13, 11}, k8u, {4, 4}, 5);
  for (Scaling scaling : {Scaling{kLinear, 1.5}, Scaling{kSuperSample, 0.7}}) {
    const Picture whole = Resized(source, scaling);
    // The room limits only what is written. The sampling step must still come from the factor, or
    // the part would differ from the whole.
    scaling.room = {5, 3};
    const Picture part = Resized(source, scaling);
    part.ForEach([&](int x, int y, int c) { ASSERT_EQ(part.At(x, y, c), whole.At(x, y, c)); });
  }
}

TEST(Resize, SuperSamplingCopesWithSpansNextToAWholeNumber) {
  // The reciprocal of such a factor can miss the whole number by a hair: 1.f / 3 gives a span of
  // about 2.9999999, so destination pixel 9 ends just before source position 30.
  const std::pair<double, int> kCases[] = {{1.f / 3, 30}, {1.0 / 93, 279}, {1.f / 29, 145}, {1.0 / 49, 98}};
  for (const auto& [factor, extent] : kCases) {
    for (const bool across : {true, false}) {
      Picture ramp(across ? ImageSize{extent, 1} : ImageSize{1, extent}, k8u);
      ramp.ForEach([&](int x, int y, int) { ramp.At(x, y) = 255 - (x + y) * 200 / extent; });
      ExpectNearModel(ramp, {kSuperSample, across ? factor : 1, across ? 1 : factor}, kSuperSample);
    }
  }
}

TEST(Resize, SuperSamplingKeepsWhiteOverHugeAreas) {
  // The sum over one destination pixel is about 2.4e10 for a span of 600.5 and 5.9e9 for 300, both
  // too large for 32 bits.
  for (const double span : {600.5, 300.0}) {
    const int side = static_cast<int>(std::ceil(span));
    const std::vector<uint16_t> white(side * side, 65535);
    const ImageRect all{0, 0, side, side};
    ForEachSimdLevel([&] {
      uint16_t mean = 0;
      ResizeSuperSample({white.data(), {side, side}, 2 * side, &all, &mean, 2, {1, 1}, 1 / span, 1 / span, {}, k16u});
      EXPECT_EQ(mean, 65535) << span;
    });
  }
}

TEST(Resize, EntryPointsPickTheirLayoutAndDriver) {
  const ImageRect all{0, 0, 2, 1};
  // The same bytes read as pixels of one, three or four channels. Halving averages the two pixels,
  // so the first result is (10 + 20) / 2, (10 + 40) / 2 or (10 + 50) / 2.
  const uint8_t source[] = {10, 20, 30, 40, 50, 60, 70, 80};
  const auto run = [&](auto resize, double xFactor, SimdStatus status = SimdStatus::kOk) {
    Bytes result(4);
    EXPECT_EQ(resize(source, {2, 1}, 8, &all, result.data(), 4, {1, 1}, xFactor, 1, kSuperSample), status);
    return result;
  };
  EXPECT_EQ(run(ResizeImage_8u_C1, 0.5), (Bytes{15, 0, 0, 0}));
  EXPECT_EQ(run(ResizeImage_8u_C3, 0.5), (Bytes{25, 35, 45, 0}));
  EXPECT_EQ(run(ResizeImage_8u_C4, 0.5), (Bytes{30, 40, 50, 60}));
  EXPECT_EQ(run(ResizeImage_8u_C4, 1.5, SimdStatus::kBadInterpolation), Bytes(4));
}

/// Each fault is added to those before it, which come later in the order of the checks.
TEST(Resize, RefusesBadRequestsInOrderAndWritesNothing) {
  using enum SimdStatus;
  const Bytes source(8 * 8 * 4);
  // The value 7 marks untouched bytes; the last line of the test checks that all of them survived.
  Bytes destination(source.size(), 7);
  for (const ResizeMethod method : {kLanczos, kSuperSample}) {
    ImageRect rect{0, 0, 8, 8};
    Request r{source.data(), {8, 8}, 32, &rect, destination.data(), 32, {8, 8}, 1, 1};
    const auto status = [&] { return method == kSuperSample ? ResizeSuperSample(r) : ResizeInterpolate(r, method); };
    // Leaves the last bad value in the field, so each later call must report its own fault ahead
    // of the earlier ones. The calls therefore run against the order of the checks. The
    // type_identity_t lets T follow from the field alone, so braced values convert to it.
    const auto expectWith = [&]<typename T>(T& field, std::initializer_list<std::type_identity_t<T>> values,
                                            SimdStatus expected) {
      for (const T& value : values) {
        field = value;
        EXPECT_EQ(status(), expected) << "value " << &value - values.begin();
      }
    };
    expectWith(r.layout, {{4, 3}, {2, 2}, {1, 4}}, kBadArgument);
    // Restored so that the type cases fail on the type alone.
    r.layout = {};
    expectWith(r.type, {k16s}, method == kSuperSample ? kBadArgument : kBadInterpolation);
    expectWith(r.type, {ElementType{-1}, ElementType{4}}, kBadArgument);
    // 0.4999 / 8 scales 8 pixels to just under half a pixel.
    expectWith(r.xFactor, {0.4999 / 8}, kDestinationTooSmall);
    EXPECT_EQ(ResizeInterpolate(r, ResizeMethod{3}), kBadInterpolation);
    expectWith(r.yFactor, {0, -1, NAN, INFINITY}, kBadScaleFactor);
    expectWith(r.dstSize, {{0, 8}, {8, 0}}, kBadSize);
    expectWith(rect, {{8, 0, 1, 1}, {0, 8, 1, 1}}, kRoiOutsideImage);
    expectWith(rect, {{-1, 8, 1, 1}, {8, -1, 1, 1}, {8, 0, 0, 1}, {8, 0, 1, 0}}, kBadSize);
    // An empty rectangle gives kBadSize as well, so it is made valid before the source size is
    // tested.
    rect = {0, 0, 1, 1};
    expectWith(r.srcSize, {{0, 8}}, kBadSize);

    const uint8_t* planes[] = {source.data(), source.data(), source.data(), nullptr};
    for (int missing = 0; missing < 4; ++missing) {
      Request broken = r;
      if (missing == 0) broken.src = nullptr;
      if (missing == 1) broken.dst = nullptr;
      if (missing == 2) broken.srcRect = nullptr;
      // A planar request with four channels whose last plane is null; its empty sizes must not be
      // reported first.
      if (missing == 3) broken = {planes, {}, 0, &rect, planes, 0, {}, 1, 1, {4, 4}, k8u, true};
      EXPECT_EQ(method == kSuperSample ? ResizeSuperSample(broken) : ResizeInterpolate(broken, method), kNullPointer);
    }
  }

  // Sizes that pass the argument checks but need more memory than can be had. The shifts that are
  // not finite must be refused before any allocation is tried.
  const ImageRect all{0, 0, INT32_MAX, INT32_MAX};
  Request r{source.data(), {8, 8}, 32, &all, destination.data(), 32, {INT32_MAX, 8}, 1e300, 1};
  EXPECT_EQ(ResizeInterpolate(r, kLinear, {.xShift = NAN}), kBadArgument);
  EXPECT_EQ(ResizeInterpolate(r, kLinear, {.yShift = INFINITY}), kBadArgument);
  EXPECT_EQ(ResizeInterpolate(r, kLinear), kNoMemory);
  r.srcSize.width = INT32_MAX;
  r.xFactor = 1;
  EXPECT_EQ(ResizeSuperSample(r), kNoMemory);
  EXPECT_EQ(destination, Bytes(source.size(), 7));
}

}  // namespace
}  // namespace drevo::resize::test
