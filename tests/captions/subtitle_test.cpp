// Bitmap subtitles, and when subtitles show.

#include <gtest/gtest.h>

#include "captions/frames.h"
#include "captions/subtitles/subtitle_schedule.h"
#include "support/frame_probe.h"

namespace drevo::test {
namespace {

/// A rectangle in one colour.
struct Bitmap {
  // The rectangle points into this object's own indexes and palette, so it is usable only while
  // the Bitmap lives, and a copied Bitmap would still point into the first one. All pixels start
  // with index 1, the given colour; index 0 is transparent.
  Bitmap(int x, int y, int width, int height, uint32_t colour) : indexes(width * height, 1), palette{0, colour} {
    rectangle = {.x = x, .y = y, .w = width, .h = height, .nb_colors = 2, .linesize = {width}, .type = SUBTITLE_BITMAP};
    rectangle.data[0] = indexes.data();
    rectangle.data[1] = reinterpret_cast<uint8_t*>(palette);
    RegisterHostClasses();
  }

  Bytes indexes;
  uint32_t palette[2];
  AVSubtitleRect rectangle;
};

TEST(BitmapSubtitle, IsPremultipliedAndOfEvenWidth) {
  Bitmap bitmap(0, 0, 3, 1, 0x80FF6400);
  bitmap.indexes[1] = 0;
  bitmap.indexes[2] = 200;
  SubtitleImage image;
  ASSERT_EQ(RenderBitmapSubtitle(bitmap.rectangle, {}, nullptr, image), S_OK);
  // The colour has alpha 80, red FF, green 64 and blue 00. Red becomes 255 * 128 / 255 = 0x80 and
  // green 100 * 128 / 255 = 0x32, stored as blue, green, red, alpha. Index 200 lies beyond the
  // palette and takes its last colour, and a clear fourth pixel makes the width even.
  EXPECT_EQ(PictureOf(*image.frame), FromHex("00328080 00000000 00328080 00000000"));
  EXPECT_EQ(InfoOf(*image.frame).videoFormat.height, -1);
}

TEST(BitmapSubtitle, IsScaledByItsCanvas) {
  const struct {
    int y;
    // With no canvas, the height is judged from the rectangle: 400 + 60 fits 480 lines, so 60 *
    // 1080 / 480 = 135, while 500 + 60 needs 576 lines and gives 112.5, rounded to 113.
    ImageSize rectangle, canvas, video, scaled;
  } cases[] = {
      {400, {720, 60}, {}, {1920, 1080}, {1920, 135}},      {500, {720, 60}, {}, {1920, 1080}, {1920, 113}},
      {400, {700, 60}, {}, {720, 576}, {700, 60}},          {400, {100, 30}, {720, 576}, {720, 576}, {100, 30}},
      {100, {90, 32}, {720, 576}, {1920, 1080}, {240, 60}}, {100, {90, 32}, {1920, 1080}, {3840, 2160}, {180, 64}}};
  for (const auto& [y, size, canvas, videoSize, scaled] : cases) {
    const VideoFormatDesc video = {.width = videoSize.width, .height = videoSize.height};
    SubtitleImage image;
    ASSERT_EQ(RenderBitmapSubtitle(Bitmap(0, y, size.width, size.height, ~0u).rectangle, canvas, &video, image), S_OK);
    ASSERT_EQ(image.size, scaled);
    const Bytes pixels = PictureOf(*image.frame);
    EXPECT_EQ(pixels[pixels.size() / 2], 255);
    // Going back 2 bytes for each pixel of a row lands in the middle of the last row. Of 113 rows
    // only 112.5 are covered, so the last one stays clear.
    EXPECT_EQ(pixels[pixels.size() - 2 * scaled.width], scaled.height == 113 ? 0 : 255) << "the last row";
  }
}

TEST(BitmapSubtitle, RefusesWhatCannotBeDrawn) {
  const VideoFormatDesc video = {.width = 1920, .height = 1080};
  SubtitleImage image;
  const Bitmap thin(0, 0, 1, 1000, ~0u);
  EXPECT_EQ(RenderBitmapSubtitle(thin.rectangle, {}, &video, image), E_OUTOFMEMORY);
  for (int AVSubtitleRect::*field : {&AVSubtitleRect::w, &AVSubtitleRect::h, &AVSubtitleRect::nb_colors}) {
    AVSubtitleRect empty = thin.rectangle;
    empty.*field = 0;
    EXPECT_EQ(RenderBitmapSubtitle(empty, {}, &video, image), E_INVALIDARG);
  }
}

class Schedule : public testing::Test {
 protected:
  // A null rectangle adds a page with nothing on it, which clears the one before. The canvas has
  // the size of the frame, so nothing is scaled.
  void Add(int frame, uint32_t milliseconds, AVSubtitleRect* rectangle) {
    const AVSubtitle subtitle = {
        .end_display_time = milliseconds, .num_rects = rectangle ? 1u : 0u, .rects = &rectangle};
    schedule.Add(subtitle, frame * kFrameTime, {32, 40}, InfoOf(*FrameAt(0)).videoFormat);
  }
  ComPtr<IPlatformFrame> Applied(int index, bool skipped = false) {
    ComPtr<IPlatformFrame> frame = FrameAt(index);
    schedule.ApplyToFrame(*frame, index * kFrameTime, (index + 1) * kFrameTime, skipped);
    return frame;
  }

  SubtitleSchedule schedule;
};

TEST_F(Schedule, EndsAPageWithTheNext) {
  // The blue bytes 1, 2 and 3 tell the pages apart. 95 % of 40 rows is 38, so the low one moves
  // from row 38 to row 36.
  Bitmap first(0, 0, 2, 2, 0xFF000001), second(2, 0, 2, 2, 0xFF000002), low(0, 38, 2, 2, 0xFF000003);
  Add(1, UINT32_MAX, &first.rectangle);
  Add(3, UINT32_MAX, &second.rectangle);
  Add(4, UINT32_MAX, nullptr);
  // At 40 ms a frame, 50 ms from frame 6 reach into frame 7, which still shows the page.
  Add(6, 50, &low.rectangle);
  for (int index = 0; const char* blues : {"000", "100", "100", "020", "000", "000", "003", "003", "000"}) {
    const Bytes pixels = PictureOf(*Applied(index++));
    // The low one is lifted to end at 95 % of the height.
    EXPECT_EQ(std::to_string(pixels[0]) + std::to_string(pixels[8]) + std::to_string(pixels[36 * 128]), blues) << index;
  }
}

TEST_F(Schedule, ShowsTextWithoutADurationForThreeSeconds) {
  char line[] = "Dialogue: 0,0:00:00.00,0:00:00.00,Default,,0,0,0,,Hi";
  AVSubtitleRect text = {.type = SUBTITLE_ASS, .ass = line};
  Add(0, 40, &text);
  // With no duration the line gets 3 s, which is 75 frames from frame 10. The clearing pairs 942C
  // and 94AE are expected on frames 86 and 87.
  Add(10, 0, &text);
  std::map<int, std::string> sent;
  for (int index = 5; index < 100; ++index) {
    if (const std::string pairs = HexOf(Applied(index, index == 5)); !pairs.empty()) sent[index] = pairs.substr(0, 4);
  }
  EXPECT_EQ(sent,
            (std::map<int, std::string>{
                {10, "942C"}, {11, "94AE"}, {12, "9429"}, {13, "94E0"}, {14, "C8E9"}, {86, "942C"}, {87, "94AE"}}));
}

}  // namespace
}  // namespace drevo::test
