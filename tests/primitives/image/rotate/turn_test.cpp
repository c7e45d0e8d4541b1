// The exact turns, in every pixel format.
#include <gtest/gtest.h>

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
      Picture picture(code, {37, 19});
      picture.Fill([](int x, int y, int k) { return (x * 7 + y * 13 + k * 5) % 251; });
      const Picture original = picture;
      for (const double angle : {90.0, -90.0, 180.0}) {
        Picture turning = original;
        for (int turn = 0; turn < 360 / std::abs(angle); ++turn) {
          const ImageSize size = turning.Size();
          const bool quarter = angle != 180;
          Picture turned(code, quarter ? ImageSize{size.height, size.width} : size);
          // The shifts that put the turned picture at the origin.
          const double xShift = angle < 0 ? size.height - 1 : angle == 180 ? size.width - 1 : 0;
          const double yShift = angle > 0 && quarter ? size.width - 1 : angle == 180 ? size.height - 1 : 0;
          ASSERT_EQ(RotateImageDriver(RequestFor(turning, turned, {0, 0, turned.Size().width, turned.Size().height}),
                                      angle, xShift, yShift, kInterpolationNearest),
                    SimdStatus::kOk);
          turning = turned;
        }
        for (int y = 0; y < 19; ++y) {
          for (int x = 0; x < 37; ++x) {
            for (int k = 0; k < code.Channels(); ++k) ASSERT_EQ(turning.Get(x, y, k), original.Get(x, y, k));
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace drevo::rotate
