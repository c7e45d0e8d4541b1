// The affine warps against a double-precision model, across layouts and CPU levels, and their bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "picture.h"
#include "primitives/image/rotate/affine.h"
#include "primitives/image/rotate/rotate_driver.h"
#include "primitives/image/rotate/warp_driver.h"
#include "support/simd_levels.h"

namespace drevo::rotate {
namespace {

using drevo::test::ForEachSimdLevel;
using drevo::test::ScopedSimdLevel;
using test::FullScale;
using test::Picture;
using test::RequestFor;

// Checks the affine and quad drivers by asking, for each destination pixel, where it comes from in
// the source. TurnOnto builds a forward mapping, SourceOf inverts it in double precision, the sign
// of Depth tells whether the pixel should be written, and Model or a formula gives its value.
// Other tests compare runs with each other: the vector levels among themselves, each layout with
// its channels warped singly, and a destination with its earlier copy outside the rectangle. The
// random tests use fixed seeds, so a trial number in a failure message leads back to the same
// input when the draws are left in their order.
constexpr InterpolationMode kModes[] = {kInterpolationNearest, kInterpolationLinear, kInterpolationCubic};
constexpr ElementType kTypes[] = {ElementType::k8u, ElementType::k32f, ElementType::k16u};

// Maps (x, y) to (x cos + y sin + xShift, -x sin + y cos + yShift). At 90 degrees without a shift,
// (1, 0) goes to (0, -1), one row up, give or take the rounding of the cosine.
WarpForwardCoefficients Turn(double degrees, double xShift, double yShift) {
  const double r = degrees / 180 * std::numbers::pi;
  return {{std::cos(r), std::sin(r), xShift, -std::sin(r), std::cos(r), yShift}};
}

/// Where destination position `p` comes from, by the exact inverse of `f`.
Point SourceOf(const WarpForwardCoefficients& f, Point p) {
  const auto& k = f.k;
  // Takes the shifts off first and then solves the two equations by determinants. `det` must not
  // be zero; for a mapping from Turn it is cos² + sin², which is 1 but for rounding.
  const double det = k[0] * k[4] - k[1] * k[3], x = p.x - k[2], y = p.y - k[5];
  return {(k[4] * x - k[1] * y) / det, (k[0] * y - k[3] * x) / det};
}

/// How far inside the box a point lies; negative outside.
double Depth(const PixelBox& box, Point p) {
  // The distance to the nearest side, with right and bottom as the last positions that still
  // belong to the box. In a box from (0, 0) to (36, 28) the point (35, 10) has depth 1, and one on
  // a side has depth 0. Outside, the value is that of the side exceeded most, not the distance to
  // a corner; the tests rely on its sign and on its being near zero.
  return std::min({p.x - box.left, box.right - p.x, p.y - box.top, box.bottom - p.y});
}

/// A turn about the middle of `src`, which lands on `middle`.
WarpForwardCoefficients TurnOnto(double degrees, const ImageRect& src, Point middle) {
  const WarpForwardCoefficients turn = Turn(degrees, 0, 0);
  // Turns without a shift first to see where the middle falls, then makes up the difference with
  // the shifts. Pixels are positions, so the middle of 37 columns is 18, not 18.5.
  const Point from = turn.Map({src.x + (src.width - 1) / 2.0, src.y + (src.height - 1) / 2.0});
  return Turn(degrees, middle.x - from.x, middle.y - from.y);
}

/// Bilinear or Lagrange interpolation of channel `k` at `p`, with the window held inside the image.
double Model(const Picture& src, Point p, int k, InterpolationMode mode) {
  // Any mode but linear gets four taps, so the function is not for nearest. The image needs at
  // least `taps` pixels each way, or the bounds of the clamp below would cross.
  const int taps = mode == kInterpolationLinear ? 2 : 4;
  const auto window = [&](double at, int size) {
    // Linear starts at the pixel below the position, cubic one before that. Near the far border
    // the window is moved back instead of reading outside: for cubic at 6 in a row of 8, the start
    // 5 becomes 4. The weights are computed for the moved window, so they still fit the position.
    const int start = std::clamp(int(std::floor(at)) - (taps / 2 - 1), 0, size - taps);
    std::vector<double> weights(taps, 1.0);
    for (int i = 0; i < taps; ++i) {
      for (int j = 0; j < taps; ++j) {
        // Each weight is 1 at its own tap and 0 at the others. For linear at 1.7 the window starts
        // at 1, with weights (1.7 - 2) / -1 = 0.3 and (1.7 - 1) / 1 = 0.7.
        if (j != i) weights[i] *= (at - (start + j)) / double(i - j);
      }
    }
    return std::pair{start, weights};
  };
  const auto [sx, wx] = window(p.x, src.Size().width);
  const auto [sy, wy] = window(p.y, src.Size().height);
  double sum = 0;
  for (int j = 0; j < taps; ++j) {
    for (int i = 0; i < taps; ++i) sum += wx[i] * wy[j] * src.Get(sx + i, sy + j, k);
  }
  return sum;
}

/// Smooth, and spread over the type's range.
double SmoothSample(ElementType type, int x, int y, int k) {
  // Stays between 0.1 and 0.9 of the scale, away from both ends. `k` shifts the phase, so that
  // channels differ. Integer types are rounded here, so that the samples are whole numbers.
  const double value = 0.5 + 0.4 * std::sin(0.31 * x + 0.23 * y + k) * std::cos(0.17 * y - 0.11 * x);
  return type == ElementType::k32f ? value : std::round(value * FullScale(type));
}

TEST(Warp, WritesThePixelsInsideTheTurnedRectangle) {
  std::mt19937 random(17);
  const auto uniform = [&](double low, double high) { return std::uniform_real_distribution(low, high)(random); };
  for (int trial = 0; trial < 200; ++trial) {
    const PixelLayoutCode code{ElementType::k8u, Layout::kC1};
    Picture src(code, {int(uniform(2, 40)), int(uniform(2, 40))});
    // The source is 255 throughout and the destination starts at 0, so any nonzero pixel has been
    // written.
    src.Fill([](int, int, int) { return 255; });
    // The corner is at most the last column or row but one, and the sides are at least 2, so two
    // columns and two rows remain after clipping. The sides may reach past the picture.
    const ImageRect srcRect{int(uniform(0, src.Size().width - 1)), int(uniform(0, src.Size().height - 1)),
                            int(uniform(2, 50)), int(uniform(2, 50))};
    Picture dst(code, {int(uniform(1, 60)), int(uniform(1, 60))});
    // Only the corner is used. `room` takes it over and draws sides that end at the picture's
    // border at the latest.
    const ImageRect dstRect{int(uniform(0, dst.Size().width - 1)), int(uniform(0, dst.Size().height - 1)), 0, 0};
    const ImageRect room{dstRect.x, dstRect.y, int(uniform(1, dst.Size().width - dstRect.x + 1)),
                         int(uniform(1, dst.Size().height - dstRect.y + 1))};
    // The middle may land up to 10 pixels outside the destination, so that some trials warp only a
    // part of the rectangle or nothing.
    const WarpForwardCoefficients turn =
        TurnOnto(uniform(-180, 180), srcRect, {uniform(-10, dst.Size().width + 10), uniform(-10, 50)});
    SCOPED_TRACE(testing::Message() << "trial " << trial);

    const SimdStatus status = WarpAffineDriver(RequestFor(src, dst, room, srcRect), turn, kInterpolationNearest);
    ASSERT_TRUE(status == SimdStatus::kOk || status == SimdStatus::kNothingWarped ||
                status == SimdStatus::kWarpRoiTooSmall)
        << static_cast<int>(status);
    // The part of the source rectangle that lies in the picture; the expected pixels are measured
    // against this, not against the rectangle that was asked for.
    const ImageRect clipped{srcRect.x, srcRect.y, std::min(srcRect.width, src.Size().width - srcRect.x),
                            std::min(srcRect.height, src.Size().height - srcRect.y)};
    for (int y = 0; y < dst.Size().height; ++y) {
      for (int x = 0; x < dst.Size().width; ++x) {
        const bool inRoom = PixelBox::Of(room).left <= x && x <= PixelBox::Of(room).right &&
                            PixelBox::Of(room).top <= y && y <= PixelBox::Of(room).bottom;
        const double depth = Depth(PixelBox::Of(clipped), SourceOf(turn, {double(x), double(y)}));
        const bool written = dst.Get(x, y, 0) != 0;
        // Two cases allow no write at all: a pixel outside the room, and any pixel when the status
        // is not kOk.
        if (!inRoom || status != SimdStatus::kOk) {
          ASSERT_FALSE(written) << x << ", " << y;
          if (inRoom && status == SimdStatus::kNothingWarped) {
            // kNothingWarped has to be true as well: no pixel of the room may come from clearly
            // inside the source.
            ASSERT_LT(depth, 1e-9) << x << ", " << y;
          }
        } else if (std::abs(depth) > 1e-9) {
          // Pixels within 1e-9 of the border are left undecided, since rounding in SourceOf and in
          // the driver can put them on either side.
          ASSERT_EQ(written, depth > 0) << x << ", " << y;
        }
      }
    }
  }
}

TEST(Warp, InterpolatesAsTheModel) {
  // The sides differ, so swapping width and height somewhere would show.
  static constexpr ImageSize kSize{37, 29};
  // Floats take a ramp for linear and a cubic for cubic, which interpolation reproduces: the model is exact there.
  const auto ramp = [](double x, double y) { return 0.1 + 0.5 * x / kSize.width + 0.3 * y / kSize.height; };
  // A cubic in x times a cubic in y, which is what four taps each way reproduce.
  const auto cubic = [](double x, double y) {
    const auto curve = [](double u) { return 0.3 + 0.5 * u - 0.4 * u * u + 0.5 * u * u * u; };
    return curve(x / kSize.width) * curve(y / kSize.height);
  };
  ForEachSimdLevel([&] {
    for (const ElementType type : kTypes) {
      for (const InterpolationMode mode : {kInterpolationLinear, kInterpolationCubic}) {
        const PixelLayoutCode code{type, Layout::kC1};
        const auto exact = [&](double x, double y) { return mode == kInterpolationLinear ? ramp(x, y) : cubic(x, y); };
        Picture src(code, kSize);
        src.Fill([&](int x, int y, int k) -> double {
          // Floats are compared with the formula itself, integer types with Model applied to the
          // rounded samples.
          return type == ElementType::k32f ? exact(x, y) : SmoothSample(type, x, y, k);
        });
        for (const double angle : {17.3, -61.0, 128.0, 0.0}) {
          SCOPED_TRACE(testing::Message() << "type " << int(type) << " mode " << mode << " angle " << angle);
          Picture dst(code, {44, 44});
          // The middle of the source is (18, 14), so even angle 0 shifts by 3.7 and 8.2 and
          // samples between the pixels.
          const WarpForwardCoefficients turn = TurnOnto(angle, {0, 0, kSize.width, kSize.height}, {21.7, 22.2});
          ASSERT_EQ(WarpAffineDriver(RequestFor(src, dst, {0, 0, 44, 44}), turn, mode), SimdStatus::kOk);
          // One whole unit for integer types, because the arithmetics differ in how they round.
          const double tolerance = type == ElementType::k32f ? 1e-4 : 1.0;
          for (int y = 0; y < 44; ++y) {
            for (int x = 0; x < 44; ++x) {
              const Point from = SourceOf(turn, {double(x), double(y)});
              // Leaves out pixels from outside the source and those so near its border that either
              // outcome is acceptable.
              if (Depth({0, 0, kSize.width - 1, kSize.height - 1}, from) < 1e-6) continue;
              const double expected = type == ElementType::k32f ? exact(from.x, from.y) : Model(src, from, 0, mode);
              ASSERT_NEAR(dst.Get(x, y, 0), expected, tolerance) << x << ", " << y;
            }
          }
        }
      }
    }
  });
}

TEST(Warp, IdentityCopiesEveryLayout) {
  ForEachSimdLevel([] {
    for (int index = 0; index < kLayoutCodeCount; ++index) {
      const PixelLayoutCode code = PixelLayoutCode::FromIndex(index);
      Picture src(code, {9, 7});
      src.Fill([&](int x, int y, int k) { return SmoothSample(code.type, 3 * x, 2 * y, k); });
      for (const InterpolationMode mode : kModes) {
        SCOPED_TRACE(testing::Message() << "layout code " << index << " mode " << mode);
        Picture dst(code, {9, 7});
        // Gives every element its own index, so that an element the warp must not write can be
        // recognised below by its value `k`.
        dst.Fill([](int, int, int k) { return k; });
        const Request request = RequestFor(src, dst, {0, 0, 9, 7});
        ASSERT_EQ(WarpAffineInverseDriver(request, {{1, 0, 0, 0, 1, 0}}, mode), SimdStatus::kOk);
        // At levels 1 to 4 single-precision weights leave a trace on the last two columns and rows of a float cubic,
        // and the difference form of linear, p00 + 1 (p01 - p00), on the last one.
        const bool vectorFloats = code.type == ElementType::k32f && SimdCpuLevel() != SimdLevel::kGeneric;
        // These are the places where the window is held back. In 9 columns a cubic window can
        // start at 5 at most, which moves it for columns 7 and 8; in 7 rows it can start at 3,
        // which moves it for rows 5 and 6. A linear window at column 8 starts at 7 with a fraction
        // of 1, and p00 + (p01 - p00) need not give p01 exactly in floats. One channel uses plain
        // weights and stays exact.
        const auto rounds = [&](int x, int y) {
          if (!vectorFloats) return false;
          if (mode == kInterpolationCubic) return x >= 7 || y >= 5;
          return mode == kInterpolationLinear && code.layout != Layout::kC1 && (x == 8 || y == 6);
        };
        for (int y = 0; y < 7; ++y) {
          for (int x = 0; x < 9; ++x) {
            for (int k = 0; k < code.Elements(); ++k) {
              // Elements past the channels, where a layout has them, must still hold the value of
              // the fill.
              const double expected = k < code.Channels() ? src.Get(x, y, k) : k;
              if (rounds(x, y)) {
                ASSERT_NEAR(dst.Get(x, y, k), expected, 1e-6);
              } else {
                ASSERT_EQ(dst.Get(x, y, k), expected) << x << ", " << y << ", " << k;
              }
            }
          }
        }
      }
    }
  });
}

/// Random turns of a random-looking picture.
struct RandomWarp {
  Picture src;
  ImageRect srcRect;
  ImageRect dstRect;
  WarpForwardCoefficients turn;
};

RandomWarp MakeRandomWarp(PixelLayoutCode code, std::mt19937& random) {
  const auto uniform = [&](double low, double high) { return std::uniform_real_distribution(low, high)(random); };
  // At least 4 by 4 pixels, the size of a cubic window.
  Picture src(code, {int(uniform(4, 30)), int(uniform(4, 30))});
  // Drawn once, outside the lambda, so that all pixels of the picture share the same offsets.
  const uint32_t seed = random();
  src.Fill([&](int x, int y, int k) {
    return SmoothSample(code.type, x * 7 + int(seed % 5), y * 3 + int(seed % 11), k + int(seed % 3));
  });
  // Starts at column and row 2 at most in a picture of at least 4, and so keeps two of each after
  // clipping. Warped relies on this, as it accepts no answer about a rectangle that is too small.
  const ImageRect srcRect{int(uniform(0, 3)), int(uniform(0, 3)), int(uniform(2, 30)), int(uniform(2, 30))};
  // Ends before column and row 35 and so fits the 40 by 40 destination of Warped.
  const ImageRect dstRect{int(uniform(0, 4)), int(uniform(0, 4)), int(uniform(8, 32)), int(uniform(8, 32))};
  const WarpForwardCoefficients turn = TurnOnto(uniform(-180, 180), srcRect, {uniform(0, 40), uniform(0, 40)});
  return {std::move(src), srcRect, dstRect, turn};
}

/// The warp at the current level, into a destination that starts as `fill`.
Picture Warped(const RandomWarp& warp, InterpolationMode mode, double fill = 0) {
  Picture dst(warp.src.Code(), {40, 40});
  // A uniform start lets two results be compared over the whole picture, unwritten pixels
  // included.
  dst.Fill([=](int, int, int) { return fill; });
  const SimdStatus status = WarpAffineDriver(RequestFor(warp.src, dst, warp.dstRect, warp.srcRect), warp.turn, mode);
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
  EXPECT_TRUE(status == SimdStatus::kOk || status == SimdStatus::kNothingWarped) << static_cast<int>(status);
  return dst;
}

TEST(Warp, LevelsOneToFourAgree) {
  // Below kSsse3 there is no second vector level to compare the first with.
  if (ScopedSimdLevel::Best() < SimdLevel::kSsse3) GTEST_SKIP() << "one SIMD level only";
  std::mt19937 random(4);
  for (int trial = 0; trial < 60; ++trial) {
    const PixelLayoutCode code = PixelLayoutCode::FromIndex(trial % kLayoutCodeCount);
    const RandomWarp warp = MakeRandomWarp(code, random);
    for (const InterpolationMode mode : kModes) {
      std::optional<Picture> first;
      // Level 0 is left out: its arithmetic rounds differently, so equality to the bit cannot be
      // asked of it.
      for (int level = 1; level <= static_cast<int>(ScopedSimdLevel::Best()); ++level) {
        // The level holds while this object lives, so the warp has to run inside the same loop
        // body.
        const ScopedSimdLevel selected{SimdLevel{level}};
        Picture result = Warped(warp, InterpolationMode(mode | kInterpolationSmoothEdges));
        if (!first) {
          // The first level's result becomes the reference, and the later ones must match it
          // without any tolerance.
          first.emplace(result);
          continue;
        }
        for (int y = 0; y < 40; ++y) {
          for (int x = 0; x < 40; ++x) {
            ASSERT_TRUE(result.SamePixel(*first, x, y)) << "trial " << trial << " mode " << mode << " level " << level;
          }
        }
      }
    }
  }
}

TEST(Warp, EachLayoutIsItsChannelsOneByOne) {
  std::mt19937 random(9);
  ForEachSimdLevel([&] {
    for (int index = 0; index < kLayoutCodeCount; ++index) {
      const PixelLayoutCode code = PixelLayoutCode::FromIndex(index);
      // A single channel would only be compared with itself.
      if (code.layout == Layout::kC1) continue;
      const RandomWarp warp = MakeRandomWarp(code, random);
      for (const InterpolationMode mode : kModes) {
        SCOPED_TRACE(testing::Message() << "layout code " << index << " mode " << mode);
        const Picture whole = Warped(warp, mode, 3);
        // Where a Part gives one channel, or planes, another order of the same sums.
        const bool otherOrder = SimdCpuLevel() == SimdLevel::kGeneric
                                    ? mode == kInterpolationCubic && code.IsPlanar()
                                    : mode == kInterpolationLinear && code.type != ElementType::k8u;
        // Where the sums run in the same order the results must be equal, and a tolerance of 0
        // says just that. Otherwise a float may differ in its last digits and an integer by one
        // unit.
        const double tolerance = !otherOrder ? 0 : code.type == ElementType::k32f ? 1e-6 : 1;
        for (int k = 0; k < code.Elements(); ++k) {
          // Same size, rectangles and turn, so the same positions are sampled and only the pixel
          // values are those of one channel.
          RandomWarp channel{Picture({code.type, Layout::kC1}, warp.src.Size()), warp.srcRect, warp.dstRect, warp.turn};
          channel.src.Fill([&](int x, int y, int) { return warp.src.Get(x, y, k); });
          const Picture alone = Warped(channel, mode, 3);
          for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
              // An element that is no channel must keep the 3 with which Warped filled the
              // destination.
              const double expected = k < code.Channels() ? alone.Get(x, y, 0) : 3;
              ASSERT_NEAR(whole.Get(x, y, k), expected, tolerance) << x << ", " << y << ", " << k;
            }
          }
        }
      }
    }
  });
}

/// The pixels of `dst` outside `rect` are those of `before`.
void ExpectUntouchedOutside(const Picture& dst, const Picture& before, const ImageRect& rect) {
  const PixelBox box = PixelBox::Of(rect);
  for (int y = 0; y < dst.Size().height; ++y) {
    for (int x = 0; x < dst.Size().width; ++x) {
      // `right` and `bottom` are the last column and row inside the box, so both comparisons
      // include them.
      if (x >= box.left && x <= box.right && y >= box.top && y <= box.bottom) continue;
      // ASSERT leaves only this function; the calling test goes on after a mismatch.
      ASSERT_TRUE(dst.SamePixel(before, x, y)) << "pixel " << x << ", " << y;
    }
  }
}

/// A destination with a margin of pixels around `rect`.
Picture Around(PixelLayoutCode code, const ImageRect& rect, int margin) {
  // The margin is added on the right and below, while the rectangle's own x and y leave room on
  // the left and above. With margin 0 the picture ends with the rectangle.
  Picture dst(code, {rect.x + rect.width + margin, rect.y + rect.height + margin});
  dst.Fill([](int x, int y, int k) { return (x * 5 + y * 3 + k) % 200; });
  return dst;
}

TEST(Warp, WritesNothingOutsideTheDestinationRectangle) {
  std::mt19937 random(30);
  const auto uniform = [&](double low, double high) { return std::uniform_real_distribution(low, high)(random); };
  ForEachSimdLevel([&] {
    for (int trial = 0; trial < 150; ++trial) {
      const PixelLayoutCode code = PixelLayoutCode::FromIndex(trial % kLayoutCodeCount);
      const auto mode = InterpolationMode(kModes[trial % 3] | kInterpolationSmoothEdges);
      // Sizes from 1 up, so some sources are too small to warp. The statuses are not looked at
      // here: whatever a driver answers, it may not write outside the rectangle.
      Picture src(code, {int(uniform(1, 24)), int(uniform(1, 24))});
      src.Fill([&](int x, int y, int k) { return SmoothSample(code.type, x, y, k); });
      const ImageRect srcRect{int(uniform(0, src.Size().width)), int(uniform(0, src.Size().height)),
                              int(uniform(1, 30)), int(uniform(1, 30))};
      const ImageRect dstRect{int(uniform(0, 5)), int(uniform(0, 5)), int(uniform(1, 30)), int(uniform(1, 30))};
      Picture dst = Around(code, dstRect, int(uniform(0, 3)));
      const Picture before = dst;
      const Request request = RequestFor(src, dst, dstRect, srcRect);
      const WarpForwardCoefficients turn = TurnOnto(uniform(-180, 180), srcRect, {uniform(-5, 35), uniform(-5, 35)});
      SCOPED_TRACE(testing::Message() << "trial " << trial);

      WarpAffineDriver(request, turn, mode);
      // `dst` is not reset between the three warps. Pixels inside the rectangle may change freely,
      // and those outside must match the first copy each time.
      ExpectUntouchedOutside(dst, before, dstRect);
      WarpAffineInverseDriver(
          request,
          AffineFromBoxAndQuad(PixelBox::Of(srcRect), {turn.Map({1, 2}), turn.Map({9, 3}), turn.Map({8, 11})}, true)
              .coefficients,
          mode);
      ExpectUntouchedOutside(dst, before, dstRect);
      // A quad that reaches past the source rectangle.
      WarpQuad srcQuad;
      // Four points a quarter turn apart on a circle around (5, 5) from the rectangle's corner, so
      // a square in order. With a radius of up to 20 it often passes the rectangle's sides.
      const double angle = uniform(0, 2 * std::numbers::pi), radius = uniform(1, 20);
      for (int i = 0; i < 4; ++i) {
        const double a = angle + i * std::numbers::pi / 2;
        srcQuad[i] = {srcRect.x + 5 + radius * std::cos(a), srcRect.y + 5 + radius * std::sin(a)};
      }
      WarpQuad dstQuad;
      // Mapped by the same turn as the source quad, so the fourth corner agrees with the mapping
      // that the first three define.
      for (int i = 0; i < 4; ++i) dstQuad[i] = turn.Map(srcQuad[i]);
      WarpQuadToQuadDriver(request, srcQuad, dstQuad, mode);
      ExpectUntouchedOutside(dst, before, dstRect);
    }
  });
}

TEST(Warp, KeepsInsideInMeasuredCases) {
  ForEachSimdLevel([] {
    for (const InterpolationMode mode : kModes) {
      // Smoothing once reached the column before this box.
      const PixelLayoutCode code{ElementType::k8u, Layout::kC1};
      Picture src(code, {1600, 1040});
      src.Fill([](int x, int y, int) { return (x ^ y) & 255; });
      // Columns 1 to 881 and rows 4 to 1004. The margin of 1 leaves one column and one row behind
      // them for the check to watch, besides those in front.
      const ImageRect dstRect{1, 4, 881, 1001};
      Picture dst = Around(code, dstRect, 1);
      const Picture before = dst;
      const auto smoothed = InterpolationMode(mode | kInterpolationSmoothEdges);
      EXPECT_EQ(RotateImageDriver(RequestFor(src, dst, dstRect), 26.56505117707799, -5.5, 27, smoothed),
                SimdStatus::kOk);
      ExpectUntouchedOutside(dst, before, dstRect);
      // Here smoothing reached the row below an image that ends with the box.
      Picture small(code, {84, 122});
      small.Fill([](int x, int y, int) { return (x * 3 + y) & 255; });
      // The rectangle is the whole picture, without the margin that Around gives above, so row 51
      // is the last one of both.
      Picture exact(code, {157, 52});
      EXPECT_EQ(
          WarpAffineDriver(RequestFor(small, exact, {0, 0, 157, 52}), Turn(-122.84897509364103, 128, 51), smoothed),
          SimdStatus::kOk);
    }
    // A diamond cut by its source box to an octagon, which the destination box cuts to twelve corners.
    const PixelLayoutCode code{ElementType::k8u, Layout::kC3};
    Picture src(code, {101, 101});
    src.Fill([](int x, int y, int k) { return 1 + (x + 2 * y + k) % 250; });
    // The points whose distances from 50 in x and y add up to at most 70. The source box allows 50
    // in each direction, so each tip is cut and an octagon with corners such as (100, 70) remains.
    // After 22.5 degrees that corner lies 53.9 right of the centre and 0.7 above it. The
    // destination reaches only 51 to each side, so it cuts this corner and its three counterparts
    // into two each, which makes twelve.
    const WarpQuad diamond{Point{50, -20}, Point{120, 50}, Point{50, 120}, Point{-20, 50}};
    const double r = 22.5 / 180 * std::numbers::pi;
    WarpQuad turned;
    for (int i = 0; i < 4; ++i) {
      const double x = diamond[i].x - 50, y = diamond[i].y - 50;
      // The same mapping as Turn by 22.5 degrees, but about (50, 50) and onto (51, 51), the middle
      // of the 103 by 103 destination.
      turned[i] = {51 + x * std::cos(r) + y * std::sin(r), 51 - x * std::sin(r) + y * std::cos(r)};
    }
    const ImageRect dstRect{0, 0, 103, 103};
    Picture dst = Around(code, dstRect, 2);
    // Replaces the pattern from Around with zeros. The source holds 1 to 250, so a pixel written
    // from it always differs from `before`.
    dst.Fill([](int, int, int) { return 0; });
    const Picture before = dst;
    // Smoothing is for quads inside the source rectangle only, so the written set shows.
    const SimdStatus status = WarpQuadToQuadDriver(RequestFor(src, dst, dstRect), diamond, turned,
                                                   kInterpolationLinear | kInterpolationSmoothEdges);
    // The turned corners carry rounding, so either answer is accepted; the pixels are expected to
    // be written with both.
    EXPECT_TRUE(status == SimdStatus::kOk || status == SimdStatus::kWarpQuadMismatch) << static_cast<int>(status);
    ExpectUntouchedOutside(dst, before, dstRect);
    for (int y = 0; y <= 102; ++y) {
      for (int x = 0; x <= 102; ++x) {
        const double dx = x - 51, dy = y - 51;
        // The inverse of the turn above, written out: back from (51, 51) to (50, 50) with the
        // signs of the sines swapped.
        const Point from{50 + dx * std::cos(r) - dy * std::sin(r), 50 + dx * std::sin(r) + dy * std::cos(r)};
        // The first term is positive inside the diamond and zero on its sides, and Depth does the
        // same for the source box. The smaller one decides: the centre gives min(70, 50) = 50.
        const double depth =
            std::min(70 - std::abs(from.x - 50) - std::abs(from.y - 50), Depth({0, 0, 100, 100}, from));
        // Positions practically on a side are left out, as rounding may put them inside or
        // outside.
        if (std::abs(depth) > 1e-9) {
          ASSERT_EQ(!dst.SamePixel(before, x, y), depth > 0) << x << ", " << y;
        }
      }
    }
  });
}

}  // namespace
}  // namespace drevo::rotate
