// Which pixels a warp covers: the clipping of its quad and the columns of its spans.
#include <gtest/gtest.h>

#include "primitives/image/rotate/affine.h"
#include "primitives/image/rotate/geometry.h"

namespace drevo::rotate {
namespace {

// The corner at (5, -2) is cut off, and the two edges that meet there each leave a vertex on y =
// 0, so four vertices become 4 - 1 + 2 = 5.
TEST(WarpGeometry, ClipsACornerAboveTheBoxIntoFiveVertices) {
  ClipPolygon polygon(WarpQuad{Point{5, -2}, Point{12, 3}, Point{7, 10}, Point{0, 5}});
  polygon.ClipTo({0, 0, 20, 20});
  ASSERT_EQ(polygon.Count(), 5);
  // The edge to (12, 3) rises 5 over a run of 7 and crosses y = 0 after 2 / 5 of it, at x = 7.8.
  // This crossing takes the place of the cut corner, and the one on the edge from (0, 5) closes
  // the list.
  EXPECT_EQ(polygon[0], (Point{5 + 2 * 7 / 5.0, 0}));
  EXPECT_EQ(polygon[1], (Point{12, 3}));
  EXPECT_EQ(polygon[2], (Point{7, 10}));
  EXPECT_EQ(polygon[3], (Point{0, 5}));
  EXPECT_EQ(polygon[4], (Point{25 / 7.0, 0}));
  // Wholly outside, and wholly inside.
  ClipPolygon outside(WarpQuad{Point{-9, 1}, Point{-5, 1}, Point{-5, 4}, Point{-9, 4}});
  outside.ClipTo({0, 0, 20, 20});
  EXPECT_EQ(outside.Count(), 0);
  const WarpQuad inner{Point{1, 1}, Point{5, 1.5}, Point{5, 4}, Point{1, 4}};
  ClipPolygon inside(inner);
  inside.ClipTo({0, 0, 20, 20});
  // A quad inside the box must keep its vertices, their order and their exact values.
  EXPECT_TRUE(std::equal(inside.begin(), inside.end(), inner.begin(), inner.end()));
}

TEST(WarpGeometry, TakesAColumnThatABorderMissesByAHair) {
  struct Case {
    double left, right;
    int32_t first, last;
  };
  // A border 4e-15 past column 7 still takes that column, while one 1e-14 past it starts at column
  // 8. On the right, 12.999999999999996 reaches column 13 in the same way.
  for (const Case& c : {Case{7.000000000000004, 6.999999999999996 + 6, 7, 13}, Case{7.00000000000001, 12.2, 8, 12},
                        Case{7.2, 14.2, 8, 14}}) {
    SCOPED_TRACE(testing::Message() << c.left);
    const auto spans = BuildWarpRowSpans(
        WarpQuad{Point{c.left, 0}, Point{c.right, 0}, Point{c.right, 3}, Point{c.left, 3}}, 1, PixelBox{0, 0, 30, 30});
    ASSERT_TRUE(spans);
    // Rows 0 to 3 both count, as the quad's lower edge lies exactly on row 3.
    ASSERT_EQ(spans->Rows(), 4);
    for (int32_t row = 0; row < 4; ++row) {
      // Each row holds two entries, its first and its last column, both included.
      EXPECT_EQ(spans->columns[2 * row], c.first);
      EXPECT_EQ(spans->columns[2 * row + 1], c.last);
    }
  }
}

TEST(WarpGeometry, CoversATopCornerOnAPixelCentreByThatPixel) {
  const auto spans =
      BuildWarpRowSpans(WarpQuad{Point{5, 2}, Point{8, 5}, Point{5, 8}, Point{2, 5}}, 1, PixelBox{0, 0, 10, 10});
  ASSERT_TRUE(spans);
  EXPECT_EQ(spans->firstRow, 2);
  EXPECT_EQ(spans->lastRow, 8);
  // The diamond widens by one column on each side per row. Rows 2 and 8 touch only a corner and
  // must still give one pixel, not an empty span.
  const int32_t expected[][2] = {{5, 5}, {4, 6}, {3, 7}, {2, 8}, {3, 7}, {4, 6}, {5, 5}};
  for (int32_t row = 0; row < 7; ++row) {
    EXPECT_EQ(spans->columns[2 * row], expected[row][0]) << row;
    EXPECT_EQ(spans->columns[2 * row + 1], expected[row][1]) << row;
  }
  // Between two rows there is nothing to write.
  EXPECT_FALSE(BuildWarpRowSpans(WarpQuad{Point{1, 2.2}, Point{6, 2.2}, Point{6, 2.8}, Point{1, 2.8}}, 1,
                                 PixelBox{0, 0, 10, 10}));
}

TEST(AffineFit, SendsThreePointsOntoThreeAndTellsTheirTurn) {
  // Clockwise as seen with y pointing down.
  const PointTriple clockwise{Point{0, 0}, Point{1, 0}, Point{1, 1}}, counter{Point{0, 0}, Point{0, 1}, Point{1, 1}};
  EXPECT_EQ(AffineFromTriangles(clockwise, clockwise).orientation, 1);
  EXPECT_EQ(AffineFromTriangles(counter, counter).orientation, 0);

  const PointTriple bases{Point{2, 1}, Point{9, 3}, Point{7, 8}}, targets{Point{-4, 5}, Point{3, -2}, Point{6, 11}};
  // The first argument is where the points go and the second where they come from, so `there` maps
  // bases to targets and `back` undoes it.
  const AffineFit there = AffineFromTriangles(targets, bases), back = AffineFromTriangles(bases, targets);
  for (int i = 0; i < 3; ++i) {
    const Point mapped = there.coefficients.Map(bases[i]), restored = back.coefficients.Map(mapped);
    EXPECT_NEAR(mapped.x, targets[i].x, 1e-12);
    EXPECT_NEAR(mapped.y, targets[i].y, 1e-12);
    EXPECT_NEAR(restored.x, bases[i].x, 1e-12);
    EXPECT_NEAR(restored.y, bases[i].y, 1e-12);
  }

  // A box and its own corners, either way.
  const PixelBox box{2, 3, 12, 8};
  // The three points are the box's top left, top right and bottom right corners, so the fit must
  // be the exact identity in both directions.
  for (const bool toBox : {true, false}) {
    const auto& k = AffineFromBoxAndQuad(box, {Point{2, 3}, Point{12, 3}, Point{12, 8}}, toBox).coefficients.k;
    EXPECT_EQ(k, (std::array<double, 6>{1, 0, 0, 0, 1, 0})) << toBox;
  }
  // The linear part has the determinant 1 * 4 - 2 * 2 = 0; in the rotation below it is 0.36 + 0.64
  // = 1. The offsets play no part.
  EXPECT_TRUE(IsSingular({{1, 2, 5, 2, 4, 1}}));
  EXPECT_FALSE(IsSingular({{0.6, 0.8, 5, -0.8, 0.6, 1}}));
}

}  // namespace
}  // namespace drevo::rotate
