// What the warps answer, what they leave alone, and the few pixels where the two arithmetics part.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "picture.h"
#include "primitives/image/rotate/rotate_driver.h"
#include "primitives/image/rotate/smooth_edges.h"
#include "primitives/image/rotate/warp_driver.h"
#include "primitives/image/rotate/warp_kernels.h"
#include "support/simd_levels.h"

namespace drevo::rotate {
namespace {

using drevo::test::ForEachSimdLevel;
using test::Picture;
using test::RequestFor;

// Pins what the rotate and warp drivers answer: the status a refused request gets, that its
// destination stays as it was, and single pixel values where generic and vector arithmetic round
// differently. The driver tests wrap a source and a destination Picture in a Request and compare
// the destination with known values or with a copy taken before the call. Where the result depends
// on the CPU level, the test runs under ForEachSimdLevel and reads SimdCpuLevel() to choose the
// expectation. The last two tests bypass drivers and levels: SampleWith takes a kernel from the
// table of a named arithmetic and samples one source position.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr PixelLayoutCode kBytes{ElementType::k8u, Layout::kC1};

// Compares over the size of `a`, so `b` must be at least as large; the tests pass a picture and
// its own earlier copy.
bool Unchanged(const Picture& a, const Picture& b) {
  for (int y = 0; y < a.Size().height; ++y) {
    for (int x = 0; x < a.Size().width; ++x) {
      if (!a.SamePixel(b, x, y)) return false;
    }
  }
  return true;
}

Picture Numbered(PixelLayoutCode code, ImageSize size) {
  Picture picture(code, size);
  // Starts at 1, so a copied pixel cannot pass for the 0 of an unwritten one. Up to ten columns
  // the values of one channel are unique: (9, 0) gives 10 and (0, 1) gives 11.
  picture.Fill([](int x, int y, int k) { return 1 + x + 10 * y + k; });
  return picture;
}

constexpr ImageRect kWhole{0, 0, 8, 8};

struct RotateCase {
  const char* what;
  double angle, xShift, yShift;
  // A plain integer rather than an InterpolationMode, so that a case can carry values which are no
  // mode, such as 3 or a stray bit 30.
  int32_t interpolation;
  ImageRect srcRect;
  SimdStatus expected;
};

TEST(WarpChecks, AnswerAndLeaveTheDestinationAlone) {
  // At 90 degrees mode 3 is accepted, though 45 degrees refuses it. With yShift 7 source column x
  // lands in row 7 - x, so the turned 8 by 8 picture fits the destination. A shift of 2^32 + 2 cut
  // to 32 bits would be 2 and fit as well, so only kRoiOutsideImage shows that the full value was
  // looked at. In the last rows, a rectangle starting at column 7 of 8 keeps one column after
  // clipping, and a warp needs two columns and two rows.
  const RotateCase cases[] = {
      {"interpolation 3", 45, 0, 0, 3, kWhole, SimdStatus::kBadInterpolation},
      {"interpolation 0", 45, 0, 0, 0, kWhole, SimdStatus::kBadInterpolation},
      {"bit 30", 45, 0, 0, kInterpolationNearest | 1 << 30, kWhole, SimdStatus::kBadInterpolation},
      {"exact turns ignore it", 90, 0, 7, 3, kWhole, SimdStatus::kOk},
      {"exact, a shift beyond 32 bits", 90, 4294967296.0 + 2, 7, 1, kWhole, SimdStatus::kRoiOutsideImage},
      {"exact, an infinite shift", -90, 0, -kInfinity, 1, kWhole, SimdStatus::kRoiOutsideImage},
      {"angle not a number", kNaN, 0, 0, kInterpolationLinear, kWhole, SimdStatus::kSingularTransform},
      {"angle infinite", kInfinity, 0, 0, kInterpolationLinear, kWhole, SimdStatus::kSingularTransform},
      {"shift not a number", 30, kNaN, 0, kInterpolationLinear, kWhole, SimdStatus::kSingularTransform},
      {"shift infinite", 30, kInfinity, 0, kInterpolationLinear, kWhole, SimdStatus::kNothingWarped},
      {"far away", 30, 1e6, 0, kInterpolationLinear, kWhole, SimdStatus::kNothingWarped},
      {"starts outside", 30, 0, 0, kInterpolationLinear, {8, 0, 4, 4}, SimdStatus::kRoiOutsideImage},
      {"one column left", 30, 0, 0, kInterpolationLinear, {7, 0, 4, 4}, SimdStatus::kWarpRoiTooSmall},
      {"one row", 30, 0, 0, kInterpolationLinear, {0, 0, 5, 1}, SimdStatus::kWarpRoiTooSmall},
  };
  for (const RotateCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Both pictures are made anew for each case, so the pixels that the kOk case writes cannot
    // reach a later comparison.
    const Picture src = Numbered(kBytes, {8, 8});
    Picture dst(kBytes, {12, 12});
    const Picture before = dst;
    EXPECT_EQ(RotateImageDriver(RequestFor(src, dst, {0, 0, 12, 12}, c.srcRect), c.angle, c.xShift, c.yShift,
                                c.interpolation),
              c.expected);
    if (c.expected != SimdStatus::kOk) {
      EXPECT_TRUE(Unchanged(dst, before));
    }
  }
}

TEST(WarpChecks, RefuseMappingsAndQuadsThatCannotBeWarped) {
  const Picture src = Numbered(kBytes, {10, 10});
  Picture dst(kBytes, {10, 10});
  // One destination serves all the calls below, and the comparison at the end of the test covers
  // them together.
  const Picture before = dst;
  const Request request = RequestFor(src, dst, {0, 0, 10, 10});
  // Both determinants are zero: the first mapping has no linear part, and the second gives 1 * 4 -
  // 2 * 2 = 0 because its second row is twice its first.
  EXPECT_EQ(WarpAffineDriver(request, {{0, 0, 1, 0, 0, 1}}, kInterpolationNearest), SimdStatus::kSingularTransform);
  EXPECT_EQ(WarpAffineDriver(request, {{1, 2, 0, 2, 4, 0}}, kInterpolationNearest), SimdStatus::kSingularTransform);
  EXPECT_EQ(WarpAffineInverseDriver(request, {{0, 0, 0, 0, 0, 0}}, kInterpolationNearest),
            SimdStatus::kSingularTransform);
  EXPECT_EQ(WarpAffineInverseDriver(request, {{1, 0, kInfinity, 0, 1, 0}}, kInterpolationNearest),
            SimdStatus::kSingularTransform);
  // The mapping is the identity, so the refusal comes from the source rectangle, which is one
  // column wide. The answer is kSingularTransform here, while RotateImageDriver answers
  // kWarpRoiTooSmall for a single column.
  EXPECT_EQ(WarpAffineInverseDriver(RequestFor(src, dst, {0, 0, 10, 10}, ImageRect{3, 0, 1, 5}), {{1, 0, 0, 0, 1, 0}},
                                    kInterpolationNearest),
            SimdStatus::kSingularTransform);
  const WarpQuad square{Point{2, 2}, Point{6, 2}, Point{6, 6}, Point{2, 6}};
  // Three corners share the row y = 2. In `reflex` the corner (3, 3) lies inside the triangle of
  // the other three, since 3 + 3 is less than 8, which makes the quad concave. One bad quad is
  // passed as the source and the other as the target, so both arguments are seen to be checked.
  const WarpQuad collinear{Point{2, 2}, Point{4, 2}, Point{6, 2}, Point{2, 6}};
  const WarpQuad reflex{Point{2, 2}, Point{6, 2}, Point{3, 3}, Point{2, 6}};
  EXPECT_EQ(WarpQuadToQuadDriver(request, collinear, square, kInterpolationNearest), SimdStatus::kBadQuad);
  EXPECT_EQ(WarpQuadToQuadDriver(request, square, reflex, kInterpolationNearest), SimdStatus::kBadQuad);
  // Well formed, but wholly beyond the 10 by 10 source: the answer is that nothing was warped, not
  // that the quad is bad.
  const WarpQuad outside{Point{20, 20}, Point{24, 20}, Point{24, 24}, Point{20, 24}};
  EXPECT_EQ(WarpQuadToQuadDriver(request, outside, square, kInterpolationNearest), SimdStatus::kNothingWarped);
  EXPECT_TRUE(Unchanged(dst, before));
}

TEST(WarpChecks, QuadToQuadCopiesTheSquareAndWarnsOfAMovedCorner) {
  ForEachSimdLevel([] {
    const Picture src = Numbered(kBytes, {10, 10});
    const WarpQuad square{Point{2, 2}, Point{6, 2}, Point{6, 6}, Point{2, 6}};
    for (const double moved : {0.0, 1e-6, 1e-12}) {
      Picture dst(kBytes, {10, 10});
      WarpQuad target = square;
      // Moves the last corner from x = 2 to 2.000002 for 1e-6, and by only 2e-12 for 1e-12. Three
      // corners already fix an affine mapping, so a fourth that disagrees can only be reported;
      // the smaller shift must count as rounding and give kOk.
      target[3].x *= 1 + moved;
      const SimdStatus expected = moved == 1e-6 ? SimdStatus::kWarpQuadMismatch : SimdStatus::kOk;
      ASSERT_EQ(WarpQuadToQuadDriver(RequestFor(src, dst, {0, 0, 10, 10}), square, target, kInterpolationNearest),
                expected);
      // The pixels are checked after the warning too: kWarpQuadMismatch comes with the same copy
      // as kOk. The edges at 2 and 6 belong to the quad, so 5 by 5 pixels are written.
      for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
          const bool inside = x >= 2 && x <= 6 && y >= 2 && y <= 6;
          ASSERT_EQ(dst.Get(x, y, 0), inside ? src.Get(x, y, 0) : 0) << x << ", " << y;
        }
      }
    }
  });
}

TEST(WarpChecks, CubicWithoutScratchWritesNothing) {
  // Two floats a column of this rectangle are more than an allocation may hold; its spans are small.
  const Picture src = Numbered(kBytes, {8, 4});
  Picture dst(kBytes, {8, 4});
  const Picture before = dst;
  ForEachSimdLevel([&] {
    // Two floats for each of 300,000,000 columns make 2.4e9 bytes.
    const ImageRect huge{0, 0, 300'000'000, 4};
    const SimdStatus status =
        WarpAffineInverseDriver(RequestFor(src, dst, huge), {{1, 0, 0, 0, 1, 0}}, kInterpolationCubic);
    // The generic cubic does without that scratch memory, so it has to succeed and copy. The other
    // levels must give up before they write the first pixel.
    if (SimdCpuLevel() == SimdLevel::kGeneric) {
      EXPECT_EQ(status, SimdStatus::kOk);
      EXPECT_EQ(dst.Get(5, 2, 0), src.Get(5, 2, 0));
      // Puts the starting pixels back, because the levels share `dst` and the other branch
      // compares it with `before`.
      dst.Fill([&](int x, int y, int k) { return before.Get(x, y, k); });
    } else {
      EXPECT_EQ(status, SimdStatus::kNothingWarped);
      EXPECT_TRUE(Unchanged(dst, before));
    }
  });
}

TEST(WarpChecks, HalfwayPixelsFollowEachArithmetic) {
  ForEachSimdLevel([] {
    const bool generic = SimdCpuLevel() == SimdLevel::kGeneric;
    // Turned by 0 with half a pixel of shift: level 0 adds the half per pixel, levels 1 to 4 once per row.
    Picture src(kBytes, {8, 6});
    src.Fill([](int x, int y, int) { return x + 10 * y; });
    Picture dst(kBytes, {8, 6});
    dst.Fill([](int, int, int) { return 99; });
    ASSERT_EQ(RotateImageDriver(RequestFor(src, dst, {0, 0, 8, 6}), 0, 0.5, 0, kInterpolationNearest), SimdStatus::kOk);
    // Destination column x samples x - 0.5. Column 0 would read -0.5, outside the source, and
    // keeps its 99. Column 2 reads 1.5, for which level 0 takes source column 1 and the other
    // levels take column 2.
    const int level0[] = {99, 1, 1, 2, 3, 4, 5, 6}, level1[] = {99, 1, 2, 3, 4, 5, 6, 7};
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) {
        const int column = (generic ? level0 : level1)[x];
        // The largest source value is 7 + 50 = 57, so 99 can stand for an unwritten pixel in the
        // tables and in the picture alike.
        ASSERT_EQ(dst.Get(x, y, 0), column == 99 ? 99 : column + 10 * y) << x << ", " << y;
      }
    }
    // A tenth of the way from 0 to 255: rounded up in double, truncated in Q14.
    Picture edge(kBytes, {4, 4});
    // Position 0.1 between 0 and 255 gives 25.5, which is why the two arithmetics end on 26 and
    // 25.
    edge.Fill([](int x, int, int) { return x == 0 ? 0 : 255; });
    Picture out(kBytes, {4, 4});
    ASSERT_EQ(
        WarpAffineInverseDriver(RequestFor(edge, out, {0, 0, 1, 1}), {{1, 0, 0.1, 0, 1, 0}}, kInterpolationLinear),
        SimdStatus::kOk);
    EXPECT_EQ(out.Get(0, 0, 0), generic ? 26 : 25);
  });
}

TEST(WarpChecks, SmoothingMixesThePixelOutsideAnEdge) {
  // A flat top edge from (0, 4) to (20, 4.5) passes column 10 at y = 4.25, and a steep left edge from (4.5, 20) up to
  // (4, 0) passes row 10 at x = 4.25: the pixel outside takes a quarter of itself and three quarters of its neighbour.
  struct Case {
    WarpQuad quad;
    bool topEdge;
  };
  const Case cases[] = {{{Point{0, 4}, Point{20, 4.5}, Point{20, 20}, Point{0, 20}}, true},
                        {{Point{4, 0}, Point{20, 0}, Point{20, 20}, Point{4.5, 20}}, false}};
  for (const auto& [quad, topEdge] : cases) {
    for (const ElementType type : {ElementType::k8u, ElementType::k32f}) {
      const PixelLayoutCode code{type, Layout::kAC4};
      Picture dst(code, {24, 24});
      const bool bytes = type == ElementType::k8u;
      dst.Fill([&](int x, int y, int k) {
        const bool outside = topEdge ? y <= 4 : x <= 4;
        // The blend is 0.25 * 100 + 0.75 * 200 = 175 for bytes and 0.25 * 1 + 0.75 * 3 = 2.5 for
        // floats. Adding `k` on both sides shifts the result by `k`, so an element mixed with a
        // different one would show.
        return outside ? (bytes ? 100 : 1.0) + k : (bytes ? 200 : 3.0) + k;
      });
      SmoothWarpEdges(Image<uint8_t>{{static_cast<uint8_t*>(dst.Destination())}, dst.Step()}, code, quad,
                      {0, 0, 23, 23}, 1);
      const auto [x, y] = topEdge ? std::pair{10, 4} : std::pair{4, 10};
      // All four elements of kAC4 are mixed, the last included: it becomes 178 in bytes.
      for (int k = 0; k < 4; ++k) EXPECT_EQ(dst.Get(x, y, k), bytes ? 175 + k : 2.5 + k) << k;
      // The neighbour just inside the edge lends its value but keeps it.
      EXPECT_EQ(dst.Get(topEdge ? 10 : 5, topEdge ? 5 : 10, 0), bytes ? 200 : 3.0);
    }
  }
}

/// Runs one kernel for destination pixel (0, 0), which samples the source at (xs, ys).
double SampleWith(WarpArithmetic arithmetic, InterpolationMode mode, const Picture& src, double xs, double ys) {
  Picture dst(src.Code(), {1, 1});
  // First and last column of the only row, both inclusive.
  const int32_t span[] = {0, 0};
  const auto source = RequestFor(src, dst, {0, 0, 1, 1});
  float scratch[2];
  // The linear part of `inverse` is zero, so the destination pixel reads (xs, ys) whatever its own
  // position. That works only because the kernel is called directly: WarpAffineInverseDriver
  // refuses a mapping without a linear part.
  const WarpJob job{.src = SourceOf(source),
                    .dst = DestinationOf(source),
                    .firstRow = 0,
                    .lastRow = 0,
                    .spans = span,
                    .inverse = {{0, 0, xs, 0, 0, ys}},
                    .srcMaxX = src.Size().width - 1,
                    .srcMaxY = src.Size().height - 1,
                    .scratch = scratch};
  // The layout code of `src` selects the entry. The mode is compared as a whole, so one with an
  // added flag such as kInterpolationSmoothEdges would end up at the nearest kernel.
  const WarpKernels& kernels = WarpKernelsOf(arithmetic)[src.Code().Index()];
  (mode == kInterpolationLinear ? kernels.linear : mode == kInterpolationCubic ? kernels.cubic : kernels.nearest)(job);
  return dst.Get(0, 0, 0);
}

TEST(WarpChecks, SixteenBitLinearRoundsAsEachArithmetic) {
  struct Case {
    const char* what;
    Layout layout;
    double xs, ys;
    std::function<double(int, int)> sample;
    double generic, vector;
  };
  // The generic results are the sums without their fraction: 1.5 gives 1, and 999.999975 gives
  // 999. The vector ones round, to 2 and 1000. At (1.7, 2.5) the weights are 0.15, 0.35, 0.15 and
  // 0.35, so the sum is 150 + 0.35 + 0.15 + 0 = 150.5, a tie that the order of the operations
  // settles.
  const Case cases[] = {
      {"a half between 0 and 3", Layout::kC1, 0.5, 0, [](int x, int) { return x == 0 ? 0 : 3; }, 1, 2},
      // One pixel's weights against the difference form, near a tie.
      {"weights, one channel", Layout::kC1, 1.7, 2.5,
       [](int x, int y) { return x == 1 && y == 2   ? 1000
                                 : x == 2 && y == 3 ? 0
                                                    : 1; }, 150, 151},
      {"differences, three channels", Layout::kC3, 1.7, 2.5,
       [](int x, int y) { return x == 1 && y == 2   ? 1000
                                 : x == 2 && y == 3 ? 0
                                                    : 1; }, 150, 150},
      // Level 0 nudges a position a hair below a whole column onto it.
      {"below a column", Layout::kC1, 4 - 5e-8, 7, [](int x, int) { return x == 3   ? 500
                                                                           : x == 4 ? 1000
                                                                                    : 2000; }, 999,
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Picture src({ElementType::k16u, c.layout}, {8, 10});
    // The channel is ignored, so the three-channel case holds the same numbers in each channel and
    // reading channel 0 is enough.
    src.Fill([&](int x, int y, int) { return c.sample(x, y); });
    EXPECT_EQ(SampleWith(WarpArithmetic::kGeneric, kInterpolationLinear, src, c.xs, c.ys), c.generic);
    EXPECT_EQ(SampleWith(WarpArithmetic::kSse2, kInterpolationLinear, src, c.xs, c.ys), c.vector);
  }
}

TEST(WarpChecks, CubicSaturatesAndRoundsAtEveryLevel) {
  struct Case {
    const char* what;
    ElementType type;
    double xs;
    std::array<double, 4> taps;  ///< Columns 0 to 3 of every row, or 4 to 7 where the window is held at the right.
    double generic, vector;
  };
  // Halfway between two columns the cubic weights are -1/16, 9/16, 9/16 and -1/16. The overshoot
  // is 255 * 18/16 = 286.875, held at 255; the undershoot is -255 * 2/16 = -31.875, held at 0; the
  // half is 255 * 8/16 = 127.5. Floats are not held: 17/16 stays 1.0625.
  const Case cases[] = {
      {"overshoot", ElementType::k8u, 1.5, {0, 255, 255, 0}, 255, 255},
      {"undershoot", ElementType::k8u, 1.5, {255, 0, 0, 255}, 0, 0},
      {"a half rounds up", ElementType::k8u, 1.5, {0, 0, 255, 255}, 128, 128},
      {"16-bit overshoot", ElementType::k16u, 1.5, {0, 65535, 65535, 0}, 65535, 65535},
      {"16-bit undershoot", ElementType::k16u, 1.5, {65535, 0, 0, 65535}, 0, 0},
      {"overshoot passes for floats", ElementType::k32f, 1.5, {0, 1, 1, 1}, 1.0625, 1.0625},
      // Single-precision thirds and sixths leave -2^-24 on tap -1 at the second column from the right.
      {"a whole column near the right", ElementType::k32f, 6, {2, 0, 1, 0}, 1.0, 1 - 0x1p-24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Picture src({c.type, Layout::kC1}, {8, 8});
    // Rows are all alike and ys is the whole row 3, so only the horizontal taps matter. At xs = 6
    // a window starting one column to the left would end at column 8, past the last one; it is
    // held at columns 4 to 7, where the taps are then placed.
    src.Fill([&](int x, int, int) { return c.xs > 4 ? (x >= 4 ? c.taps[x - 4] : 0) : (x < 4 ? c.taps[x] : 0); });
    EXPECT_EQ(SampleWith(WarpArithmetic::kGeneric, kInterpolationCubic, src, c.xs, 3), c.generic);
    EXPECT_EQ(SampleWith(WarpArithmetic::kSse2, kInterpolationCubic, src, c.xs, 3), c.vector);
  }
}

}  // namespace
}  // namespace drevo::rotate
