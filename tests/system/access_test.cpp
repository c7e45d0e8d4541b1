// Long groups of pictures, where a position decodes only what it needs: every frame must still be the one that FFmpeg
// decodes from the start, in random order, backwards, and forwards after a jump.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/clip.h"
#include "support/command.h"
#include "system/host.h"

namespace drevo::test {
namespace {

constexpr int kFrames = 80;

struct LongGop {
  const char* name;
  ClipRecipe recipe;
};

const LongGop kClips[] = {
    {"H264Pyramid", {.name = "gop.mp4", .options = "-c:v libx264 -g 30 -bf 3 -b_strategy 0 -sc_threshold 0"}},
    {"H264OpenGop", {.name = "gop.mkv", .options = "-c:v libx264 -g 25 -bf 2 -x264-params open-gop=1"}},
    {"H264Stream", {.name = "gop.ts", .options = "-c:v libx264 -g 40 -bf 3"}},
    {"Mpeg2OpenGop", {.name = "gop.ts", .options = "-c:v mpeg2video -g 15 -bf 2"}},
    {"Mpeg2", {.name = "gop.mxf", .options = "-c:v mpeg2video -g 12 -bf 2 -b:v 4M"}},
    {"Hevc",
     {.name = "gop.mp4",
      .options = "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=30:min-keyint=30:bframes=3"}},
};

class LongGopAccess : public testing::TestWithParam<LongGop> {
 protected:
  void SetUp() override {
    ClipRecipe recipe = GetParam().recipe;
    recipe.frames = kFrames;
    recipe.audioChannels = 2;
    clip_ = MakeClip(recipe);
    expected_ = FrameNumbersOf(clip_);
    ASSERT_EQ(expected_.size(), size_t{kFrames});
    ASSERT_EQ(host_.OpenReader(clip_), S_OK);
  }

  Path clip_;
  std::vector<int> expected_;  ///< As FFmpeg decodes the file from its start.
  Host host_;
};

TEST_P(LongGopAccess, EveryFrameInRandomOrderAndWhatFollowsIt) {
  std::vector<int> order = Range(0, kFrames);
  std::ranges::shuffle(order, std::minstd_rand(28));
  for (const int index : order) {
    const Delivery frame = host_.AtIndex(index);
    ASSERT_EQ(frame.Number(), expected_[index]) << index;
    EXPECT_EQ(frame.Record().timecode.frameIndex, index);
    if (index % 7 == 0 && index + 2 < kFrames) {
      ASSERT_EQ(host_.Next().Number(), expected_[index + 1]) << "after " << index;
      ASSERT_EQ(host_.Next().Number(), expected_[index + 2]) << "after " << index + 1;
    }
  }
}

TEST_P(LongGopAccess, EveryFrameBackwards) {
  ASSERT_EQ(host_.AtIndex(kFrames - 1, "reverse=true").Number(), expected_[kFrames - 1]);
  for (int index = kFrames - 2; index >= 0; --index) {
    const Delivery frame = host_.Next("reverse=true");
    ASSERT_EQ(frame.Number(), expected_[index]) << index;
    EXPECT_EQ(frame.Record().timecode.frameIndex, index);
  }
}

INSTANTIATE_TEST_SUITE_P(, LongGopAccess, testing::ValuesIn(kClips),
                         [](const testing::TestParamInfo<LongGop>& param) { return param.param.name; });

}  // namespace
}  // namespace drevo::test
