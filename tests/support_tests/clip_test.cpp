// Other tests are only as good as the clips and the damage that they are given.

#include "support/clip.h"

#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <set>

#include "support/command.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

TEST(Clip, NumbersOutlastCodingAndScaling) {
  const ClipRecipe recipes[] = {
      {.name = "coarse.ts", .options = "-c:v mpeg2video -q:v 31 -bf 2", .frames = 300, .width = 64, .height = 48},
      {.name = "ntsc.mp4", .options = "-c:v libx264 -crf 40", .rate = "30000/1001", .firstNumber = 65500},
      {.name = "odd.nut", .options = "-c:v ffv1 -pix_fmt rgb24", .width = 17, .height = 13, .firstNumber = 250},
      {.name = "%03d.jpg", .frames = 3, .width = 1920, .height = 1080},
  };
  for (const ClipRecipe& recipe : recipes) {
    std::vector<int> expected(recipe.frames);
    std::iota(expected.begin(), expected.end(), recipe.firstNumber);
    EXPECT_EQ(FrameNumbersOf(MakeClip(recipe)), expected) << recipe.name;
  }
}

TEST(Clip, OnlyAnIntactPictureHasANumber) {
  const Path clip = MakeClip({.frames = 1, .firstNumber = 1234});
  const auto read = [&](const std::string& filter) {
    return ReadFrameNumber({DecodeVideoWithFfmpeg(clip, "yuv422p10le", "-vf " + filter).data(), 160, 120, 320, 2, 10});
  };
  EXPECT_EQ(read("null"), 1234);
  for (const char* filter : {"hflip", "vflip", "lutyuv=y=0"}) EXPECT_EQ(read(filter), kNoFrameNumber) << filter;
}

TEST(Clip, AudioIsAsLongAsTheVideoAndDiffersByTrack) {
  const Path clip =
      MakeClip({.options = "-c:a pcm_s16le", .frames = 5, .rate = "30000/1001", .audioChannels = 16, .audioTracks = 2});
  const Bytes second = DecodeAudioWithFfmpeg(clip, "s16le", 1);
  EXPECT_EQ(second.size(), 8008 * 16 * sizeof(int16_t));
  EXPECT_TRUE(second != DecodeAudioWithFfmpeg(clip));
  EXPECT_EQ(Ffprobe(clip, "-show_entries stream=codec_type"), "video\naudio\naudio");
}

TEST(Clip, IsMadeOnceAndNeverKeptHalfMade) {
  const ScratchDir folder;
  const Path input = folder / "it's new.wav";
  const auto make = [&] { return MakeWithFfmpeg("copy.wav", "-i " + Quote(input)); };
  EXPECT_THROW(make(), std::runtime_error);

  folder.Copy(MakeClip({.name = "tone.wav", .frames = 1, .width = 0, .audioChannels = 1}), input.filename());
  auto rival = std::async(std::launch::async, make);
  const Path copy = make();
  EXPECT_EQ(rival.get(), copy);
  EXPECT_EQ(ReadBytes(copy), ReadBytes(input));

  std::filesystem::remove(input);
  EXPECT_EQ(make(), copy);
  std::filesystem::remove_all(copy.parent_path());
  std::filesystem::remove(copy.parent_path() += ".lock");
}

TEST(Mutation, IsVariedAndRepeatable) {
  const std::string valid = "<clip name='first' frames='250'><track kind='video'/></clip>";
  const auto collect = [&](uint32_t seed) {
    std::set<std::string> copies;
    ForEachMutation(valid, [&](std::string_view text) { copies.emplace(text); }, {.count = 200, .seed = seed});
    return copies;
  };
  EXPECT_GT(collect(1).size(), 150u);
  EXPECT_EQ(collect(1), collect(1));
  EXPECT_NE(collect(1), collect(2));
}

}  // namespace
}  // namespace drevo::test
