// The "rotate" option, against ffmpeg's transpose filter.

#include <gtest/gtest.h>

#include "support/clip.h"
#include "support/command.h"
#include "system/host.h"

namespace drevo::test {
namespace {

// Checks quarter turns of a 160x120 clip against ffmpeg's turn of the same frame, byte by byte.
// The luma and RGB tests first fetch the frame upright, since that delivery is the input from
// which the expected picture is computed, and then fetch it again turned. RGB pictures are brought
// into top-down order before they are compared. Each test runs once per direction, with a newly
// opened reader.
constexpr int kWidth = 160;
constexpr int kHeight = 120;

class Rotate : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const Path clip = MakeClip({.options = "-c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le", .audioChannels = 2});
    ASSERT_EQ(host.OpenReader(clip), S_OK);
  }

  bool IsLeft() const { return GetParam() == "left"; }

  /// The turn of a picture, which is moved by one sample and has zeros in the `columns` and `rows` at its edges.
  Bytes Expected(const Bytes& picture, const std::string& pixelFormat, int columns, int rows) const {
    const ScratchDir scratch;
    const Bytes turned =
        Ffmpeg("-f rawvideo -s 160x120 -pix_fmt " + pixelFormat + " -i " + Quote(scratch.Write("in", picture)) +
               " -vf transpose=" + (IsLeft() ? "cclock" : "clock") + " -f rawvideo -");
    const size_t pixelBytes = picture.size() / (kWidth * kHeight);
    // In bytes: a left turn is moved down by one row of the turned picture, which is 120 pixels
    // wide, a right turn by one pixel to the right. For bgr24 that is 360 or 3 bytes.
    const size_t moved = (IsLeft() ? kHeight : 1) * pixelBytes;
    Bytes expected(turned.size());
    for (size_t at = 0; at < expected.size(); ++at) {
      const int pixel = static_cast<int>(at / pixelBytes);
      // The margin also keeps `at - moved` from wrapping below zero, so a left turn needs `rows`
      // of at least 1 and a right turn `columns` of at least 1. In gray with margins 2 and 0, a
      // right turn's pixel 122 (column 2, row 1) takes byte 121.
      if (pixel % kHeight >= columns && pixel / kHeight >= rows) expected[at] = turned[at - moved];
    }
    return expected;
  }

  Host host;
};

// A positive height means that the bottom row is stored first, so rows are copied from the end
// backwards. The size must be a whole number of rows, or the loop would miss its end.
Bytes TopDown(const Delivery& rgb) {
  const VideoFormatDesc video = rgb.Info().videoFormat;
  const Bytes stored = rgb.Picture();
  if (video.height < 0) return stored;
  Bytes rows;
  for (auto end = stored.end(); end != stored.begin(); end -= video.rowBytes) {
    rows.insert(rows.end(), end - video.rowBytes, end);
  }
  return rows;
}

TEST_P(Rotate, TurnsTheLumaAndKeepsAllElse) {
  const Delivery upright = host.AtIndex(7, "rotate=sideways");
  ASSERT_EQ(upright.Number(), 7);
  host.Set("rotate", GetParam());
  // The second request repeats the frame with a value that is neither left nor right, and the turn
  // set on the reader must still hold.
  for (const Delivery& turned : {host.AtIndex(7), host.Next("repeat_last=true rotate=sideways")}) {
    ASSERT_EQ(turned.result, S_OK);
    const VideoFormatDesc video = turned.Info().videoFormat;
    EXPECT_EQ(std::tuple(video.width, video.height, video.aspectX, video.aspectY), std::tuple(kHeight, kWidth, 3, 4));
    EXPECT_TRUE(LumaOf(*turned.frame) == Expected(LumaOf(*upright.frame), "gray", 2, IsLeft() ? 2 : 0));
    EXPECT_EQ(turned.Record().start, upright.Record().start);
    EXPECT_EQ(turned.Info().audioFormat.channels, 2);
    EXPECT_TRUE(!turned.Audio().empty() && turned.Audio() == upright.Audio());
  }
}

TEST_P(Rotate, TurnsRgbOfEitherRowOrder) {
  for (const auto& [fourcc, name] : {std::pair(kFourccRGB24, "bgr24"), std::pair(kFourccRGB32, "bgra")}) {
    for (const int height : {kHeight, -kHeight}) {
      const FormatDescriptor format{.video = {.fourcc = fourcc, .width = kWidth, .height = height}};
      const Delivery upright = host.AtIndexAs(format, 3);
      ASSERT_EQ(upright.Info().videoFormat.height, height);
      const Delivery turned = host.AtIndexAs(format, 3, "rotate=" + GetParam());
      // The margin is one column for a right turn and one row for a left turn.
      EXPECT_TRUE(TopDown(turned) == Expected(TopDown(upright), name, !IsLeft(), IsLeft())) << name << " " << height;
    }
  }
}

TEST_P(Rotate, LeavesV210AsItIs) {
  const FormatDescriptor format{.video = {.fourcc = kFourccV210}};
  const Delivery delivered = host.AtIndexAs(format, 3, "rotate=" + GetParam());
  // A turn would have made the width 120.
  EXPECT_EQ(delivered.Info().videoFormat.width, kWidth);
  EXPECT_EQ(delivered.Info().videoFormat.fourcc, kFourccV210);
}

INSTANTIATE_TEST_SUITE_P(Directions, Rotate, testing::Values("left", "right"));

}  // namespace
}  // namespace drevo::test
