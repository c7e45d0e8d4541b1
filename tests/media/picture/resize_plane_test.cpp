/*
 * Resizes one block of random pixels twice, through the plane calls, which take a quality number,
 * and the image calls, which take a method, and expects equal bytes for one, three and four
 * channels.
 */
#include "media/picture/resize_plane.h"

#include <gtest/gtest.h>

#include "support/guarded_buffer.h"

namespace drevo::test {
namespace {

TEST(ResizePlane, ScalesWithTheMethodOfItsQuality) {
  const std::vector<uint8_t> source = RandomBytes(8 * 8 * 4, 1);
  const ImageRect all{0, 0, 8, 8};
  const auto scaled = [&](auto resize, auto methodOrQuality) {
    // Starts zeroed, so bytes that neither call writes compare equal.
    std::vector<uint8_t> result(source.size());
    EXPECT_EQ(static_cast<int>(
                  resize(source.data(), {8, 8}, 32, &all, result.data(), 32, {8, 8}, 0.75, 0.5, methodOrQuality)),
              0);
    return result;
  };
  EXPECT_EQ(scaled(ResizePlane_8u_C1, 13), scaled(ResizeImage_8u_C1, ResizeMethod::kLinear));
  EXPECT_EQ(scaled(ResizePlane_8u_C3, 6), scaled(ResizeImage_8u_C3, ResizeMethod::kCubic));
  EXPECT_EQ(scaled(ResizePlane_8u_C4, 9), scaled(ResizeImage_8u_C4, ResizeMethod::kLanczos));
}

}  // namespace
}  // namespace drevo::test
