// Played backwards from beyond its end, a file gives every frame once, each with its own picture and sound, and its
// first frame is marked as the last: sound alone, and pictures in a group longer than a step backwards takes in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "system/exactness.h"

namespace drevo::test {
namespace {

constexpr unsigned kRoutes = kBackward | kFromBeyondTheEnd;

std::string Ffmpeg(const std::string& name, const std::string& options) {
  return "ffmpeg -v error -nostdin -i {master} " + options + " " + name;
}

const ExactClip kClips[] = {
    {.name = "back.wav", .command = "cp {master} back.wav", .frames = 120, .width = 0, .routes = kRoutes},
    {.name = "back.mp3",
     .command = Ffmpeg("back.mp3", "-c:a libmp3lame"),
     .frames = 120,
     .width = 0,
     .sampleRate = 44100,
     .routes = kRoutes},
    {.name = "back_fast.mp3",
     .command = Ffmpeg("back_fast.mp3", "-c:a libmp3lame"),
     .frames = 120,
     .width = 0,
     .sampleRate = 44100,
     .openOptions = "mp3.fast_open=true",
     .routes = kRoutes},
    {.name = "back.aac",
     .command = Ffmpeg("back.aac", "-c:a aac -aac_pns 0"),
     .frames = 120,
     .width = 0,
     .routes = kRoutes},
    {.name = "back.flac", .command = Ffmpeg("back.flac", "-c:a flac"), .frames = 120, .width = 0, .routes = kRoutes},
    {.name = "long_group.mp4",
     .command = Ffmpeg("long_group.mp4",
                       "-c:v libx264 -preset ultrafast -g 100 -bf 3 -x264-params b-adapt=0 -c:a aac -aac_pns 0"),
     .frames = 150,
     .routes = kRoutes},
};

class Reverse : public testing::TestWithParam<ExactClip> {};

TEST_P(Reverse, EveryBlockComesOnceInOrderWithItsOwnSound) { EXPECT_EQ(Describe(CheckExactness(GetParam())), ""); }

std::string TestName(const testing::TestParamInfo<ExactClip>& clip) {
  std::string name = clip.param.name;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Clips, Reverse, testing::ValuesIn(kClips), TestName);

}  // namespace
}  // namespace drevo::test
