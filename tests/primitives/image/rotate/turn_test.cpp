// The exact turns, in every pixel format.
#include <gtest/gtest.h>

#include <functional>

#include "picture.h"
#include "primitives/image/rotate/rotate_driver.h"
#include "support/simd_levels.h"

namespace drevo::rotate {
namespace {

using test::Picture;
using test::RequestFor;

TEST(QuarterTurn, FourTurnsRestoreEveryLayout) {
  drevo::test::ForEachSimdLevel([] {
    for (int index = 0; index < kLayoutCodeCount; ++index) {
      const PixelLayoutCode code = PixelLayoutCode::FromIndex(index);
      SCOPED_TRACE(testing::Message() << "layout code " << index);
      // Sides of different length make a mix-up of width and height visible.
      Picture picture(code, {37, 19});
      // The remainder stays below 251, so that every value fits an 8-bit sample unchanged.
      picture.Fill([](int x, int y, int k) { return (x * 7 + y * 13 + k * 5) % 251; });
      const Picture original = picture;
      for (const double angle : {90.0, -90.0, 180.0}) {
        Picture turning = original;
        // Four turns of 90 degrees either way, or two of 180, make a full circle.
        for (int turn = 0; turn < 360 / std::abs(angle); ++turn) {
          const ImageSize size = turning.Size();
          const bool quarter = angle != 180;
          Picture turned(code, quarter ? ImageSize{size.height, size.width} : size);
          // The shifts that put the turned picture at the origin.
          const double xShift = angle < 0 ? size.height - 1 : angle == 180 ? size.width - 1 : 0;
          // A turn by 90 degrees sends column x to row yShift - x. With a width of 37 the shift is
          // 36, so column 36 lands on row 0 and column 0 on row 36.
          const double yShift = angle > 0 && quarter ? size.width - 1 : angle == 180 ? size.height - 1 : 0;
          ASSERT_EQ(RotateImageDriver(RequestFor(turning, turned, {0, 0, turned.Size().width, turned.Size().height}),
                                      angle, xShift, yShift, kInterpolationNearest),
                    SimdStatus::kOk);
          // The copy owns its buffers, so the next turn never reads from the picture it writes.
          turning = turned;
        }
        for (int y = 0; y < 19; ++y) {
          for (int x = 0; x < 37; ++x) {
            // Fill sets every element, but only the channels are compared; a layout with a further
            // element need not preserve it.
            for (int k = 0; k < code.Channels(); ++k) ASSERT_EQ(turning.Get(x, y, k), original.Get(x, y, k));
          }
        }
      }
    }
  });
}

TEST(QuarterTurn, SendsEachPixelWhereTheMappingSays) {
  struct Case {
    double angle, xShift, yShift;
    ImageSize size;
    // Leads from a destination pixel back to the source pixel it must show, which may lie outside
    // the source.
    std::function<std::pair<int, int>(int X, int Y)> from;
  };
  const Case cases[] = {
      {90,
       0,
       3,
       {3, 4},
       [](int X, int Y) {
         return std::pair{3 - Y, X};
       }},
      {180,
       3,
       2,
       {4, 3},
       [](int X, int Y) {
         return std::pair{3 - X, 2 - Y};
       }},
      {-90,
       2,
       0,
       {3, 4},
       [](int X, int Y) {
         return std::pair{Y, 2 - X};
       }},
      // Applied exactly: with a shift of the full width, row 0 receives nothing.
      {90,
       0,
       4,
       {3, 5},
       [](int X, int Y) {
         return std::pair{4 - Y, X};
       }},
  };
  drevo::test::ForEachSimdLevel([&] {
    for (int index = 0; index < kLayoutCodeCount; ++index) {
      const PixelLayoutCode code = PixelLayoutCode::FromIndex(index);
      Picture src(code, {4, 3});
      // Values start at 1 so that no source sample looks like an unwritten zero. The steps of 4
      // per row and 16 per element make every sample of the 4 by 3 picture distinct.
      src.Fill([](int x, int y, int k) { return 1 + x + 4 * y + 16 * k; });
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout code " << index << " angle " << c.angle);
        // A new picture is all zeros, so a pixel that receives nothing must still read 0.
        Picture dst(code, c.size);
        ASSERT_EQ(RotateImageDriver(RequestFor(src, dst, {0, 0, c.size.width, c.size.height}), c.angle, c.xShift,
                                    c.yShift, kInterpolationNearest),
                  SimdStatus::kOk);
        for (int Y = 0; Y < c.size.height; ++Y) {
          for (int X = 0; X < c.size.width; ++X) {
            const auto [x, y] = c.from(X, Y);
            // In the last case Y = 0 leads to x = 4, one past the source's last column, so the
            // whole of row 0 must stay zero while rows 1 to 4 show columns 3 to 0.
            const bool inside = x >= 0 && x < 4 && y >= 0 && y < 3;
            for (int k = 0; k < code.Channels(); ++k) {
              ASSERT_EQ(dst.Get(X, Y, k), inside ? src.Get(x, y, k) : 0) << X << ", " << Y;
            }
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace drevo::rotate
