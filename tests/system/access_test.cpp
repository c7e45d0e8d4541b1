// Long groups of pictures, where a position decodes only what it needs: every frame must still be the one that FFmpeg
// decodes from the start, in random order, backwards, and forwards after a jump.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/clip.h"
#include "support/command.h"
#include "system/exactness.h"
#include "system/host.h"

namespace drevo::test {
namespace {

// Twice the longest group among the clips below, 40 pictures, so each clip has at least two groups
// to jump between.
constexpr int kFrames = 80;

// The name ends up in the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct LongGop {
  const char* name;
  ClipRecipe recipe;
};

// The recipes leave out the frame count and the sound, which SetUp gives to all alike. In the
// first, fixed B pictures and no key frames at scene cuts keep the groups at their full 30.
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
  // A fatal failure here keeps the test's body from running, so the bodies may index the expected
  // numbers from 0 to 79 without a check of their own.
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
  // Every test gets a fixture of its own, so no position or decoder state carries over from
  // another test.
  Host host_;
};

TEST_P(LongGopAccess, EveryFrameInRandomOrderAndWhatFollowsIt) {
  std::vector<int> order = Range(0, kFrames);
  // The fixed seed gives the same order in every run, so a failure can be repeated.
  std::ranges::shuffle(order, std::minstd_rand(28));
  for (const int index : order) {
    const Delivery frame = host_.AtIndex(index);
    ASSERT_EQ(frame.Number(), expected_[index]) << index;
    EXPECT_EQ(frame.Record().timecode.frameIndex, index);
    // Every seventh index also plays on: after 14 come 15 and 16, and the next random request then
    // jumps from 16. The bound keeps both steps within the clip; the last to pass is 77, which
    // reads 78 and 79.
    if (index % 7 == 0 && index + 2 < kFrames) {
      ASSERT_EQ(host_.Next().Number(), expected_[index + 1]) << "after " << index;
      ASSERT_EQ(host_.Next().Number(), expected_[index + 2]) << "after " << index + 1;
    }
  }
}

TEST_P(LongGopAccess, EveryFrameBackwards) {
  // The jump to the last frame sets the position that the steps below count down from, 78 first
  // and 0 last. Each call asks for reverse anew.
  ASSERT_EQ(host_.AtIndex(kFrames - 1, "reverse=true").Number(), expected_[kFrames - 1]);
  for (int index = kFrames - 2; index >= 0; --index) {
    const Delivery frame = host_.Next("reverse=true");
    ASSERT_EQ(frame.Number(), expected_[index]) << index;
    EXPECT_EQ(frame.Record().timecode.frameIndex, index);
  }
}

INSTANTIATE_TEST_SUITE_P(, LongGopAccess, testing::ValuesIn(kClips),
                         [](const testing::TestParamInfo<LongGop>& param) { return param.param.name; });

// The name goes last, as ffmpeg's output, and must match the name in the clip's own entry. The
// braces around master stay in the text as a placeholder. Nothing is quoted here, so names and
// options must suit a shell as they are.
std::string Ffmpeg(const std::string& name, const std::string& options) {
  return "ffmpeg -v error -nostdin -i {master} " + options + " " + name;
}

/// Sound beside the pictures of both ways of decoding, and beside long groups of pictures decoded in part.
const ExactClip kExactClips[] = {
    {.name = "prores.mov", .command = Ffmpeg("prores.mov", "-c:v prores -profile:v 2 -c:a pcm_s16le"), .frames = 60},
    {.name = "dnxhr.mov",
     .command = Ffmpeg("dnxhr.mov", "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -c:a pcm_s24le"),
     .frames = 60,
     .width = 256,
     .height = 144},
    {.name = "mjpeg.avi", .command = Ffmpeg("mjpeg.avi", "-c:v mjpeg -pix_fmt yuvj422p -c:a pcm_s16le"), .frames = 60},
    {.name = "jpeg2000.mov", .command = Ffmpeg("jpeg2000.mov", "-c:v jpeg2000 -c:a pcm_s16le"), .frames = 40},
    {.name = "dv.dv",
     .command = Ffmpeg("dv.dv", "-c:v dvvideo -s 720x576 -pix_fmt yuv420p -c:a pcm_s16le -ar 48000"),
     .frames = 60,
     .width = 720,
     .height = 576},
    {.name = "h264_gop50.mp4",
     .command = Ffmpeg("h264_gop50.mp4", "-c:v libx264 -preset ultrafast -g 50 -bf 3 -c:a aac -aac_pns 0"),
     .frames = 120},
    {.name = "mpeg2.mov", .command = Ffmpeg("mpeg2.mov", "-c:v mpeg2video -g 15 -bf 2 -c:a pcm_s16le"), .frames = 90},
    {.name = "hevc.mp4",
     .command = Ffmpeg("hevc.mp4",
                       "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=40:bframes=3 -c:a aac "
                       "-aac_pns 0"),
     .frames = 90},
};

class AccessExactness : public testing::TestWithParam<ExactClip> {};

// An empty description means that nothing differed; otherwise the failure prints what did.
TEST_P(AccessExactness, EveryFrameHasItsOwnPictureAndSound) { EXPECT_EQ(Describe(CheckExactness(GetParam())), ""); }

INSTANTIATE_TEST_SUITE_P(, AccessExactness, testing::ValuesIn(kExactClips), [](const auto& clip) {
  // GoogleTest takes no dots in a parameter's name, so hevc.mp4 becomes hevc_mp4. The names must
  // still differ after that.
  std::string name = clip.param.name;
  std::ranges::replace(name, '.', '_');
  return name;
});

}  // namespace
}  // namespace drevo::test
