// Other tests are only as good as the clips and the damage that they are given.

#include "support/clip.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <numeric>
#include <set>

#include "support/command.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

// Each recipe strains the painted number in its own way: the coarsest MPEG-2 quantiser on a tiny
// picture, strong H.264 compression at a fractional rate, odd sizes in RGB, and a numbered
// sequence of JPEG files.
TEST(Clip, NumbersOutlastCodingAndScaling) {
  const ClipRecipe recipes[] = {
      {.name = "coarse.ts", .options = "-c:v mpeg2video -q:v 31 -bf 2", .frames = 300, .width = 64, .height = 48},
      {.name = "ntsc.mp4", .options = "-c:v libx264 -crf 40", .rate = "30000/1001", .firstNumber = 65500},
      {.name = "odd.nut", .options = "-c:v ffv1 -pix_fmt rgb24", .width = 17, .height = 13, .firstNumber = 250},
      {.name = "%03d.jpg", .frames = 3, .width = 1920, .height = 1080},
  };
  for (const ClipRecipe& recipe : recipes) {
    // The run starts at the recipe's first number, so odd.nut must read 250, 251, 252 and on.
    // Comparing whole lists also catches a picture that is lost, repeated or added.
    std::vector<int> expected(recipe.frames);
    std::iota(expected.begin(), expected.end(), recipe.firstNumber);
    EXPECT_EQ(FrameNumbersOf(MakeClip(recipe)), expected) << recipe.name;
  }
}

TEST(Clip, OnlyAnIntactPictureHasANumber) {
  const Path clip = MakeClip({.frames = 1, .firstNumber = 1234});
  // A row of 160 samples at two bytes each takes 320 bytes. The decoded bytes are a temporary that
  // lives until the return expression ends, so the number has to be read within it.
  const auto read = [&](const std::string& filter) {
    return ReadFrameNumber({DecodeVideoWithFfmpeg(clip, "yuv422p10le", "-vf " + filter).data(), 160, 120, 320, 2, 10});
  };
  // The filter that changes nothing is the control: without it, a reader that never finds a number
  // would pass the checks below.
  EXPECT_EQ(read("null"), 1234);
  for (const char* filter : {"hflip", "vflip", "lutyuv=y=0"}) EXPECT_EQ(read(filter), kNoFrameNumber) << filter;
}

TEST(Clip, AudioIsAsLongAsTheVideoAndDiffersByTrack) {
  const Path clip =
      MakeClip({.options = "-c:a pcm_s16le", .frames = 5, .rate = "30000/1001", .audioChannels = 16, .audioTracks = 2});
  // Five frames at 30000/1001 last 5 * 1001 / 30000 s, which at 48 kHz is exactly 8008 samples for
  // each of the 16 channels.
  const Bytes second = DecodeAudioWithFfmpeg(clip, "s16le", 1);
  EXPECT_EQ(second.size(), 8008 * 16 * sizeof(int16_t));
  EXPECT_TRUE(second != DecodeAudioWithFfmpeg(clip));
  EXPECT_EQ(Ffprobe(clip, "-show_entries stream=codec_type"), "video\naudio\naudio");
}

TEST(Clip, IsMadeOnceAndNeverKeptHalfMade) {
  // The apostrophe and the space in the input's name also try the quoting of the command.
  const ScratchDir folder;
  const Path input = folder / "it's new.wav";
  const auto make = [&] { return MakeWithFfmpeg("copy.wav", "-i " + Quote(input)); };
  // The input does not exist yet, so the make fails. The same make has to succeed further down,
  // which it could not if this failure were kept.
  EXPECT_THROW(make(), std::runtime_error);

  folder.Copy(MakeClip({.name = "tone.wav", .frames = 1, .width = 0, .audioChannels = 1}), input.filename());
  // Two threads ask for the same clip at once, and both must come back with the one finished file.
  auto rival = std::async(std::launch::async, make);
  const Path copy = make();
  EXPECT_EQ(rival.get(), copy);
  EXPECT_EQ(ReadBytes(copy), ReadBytes(input));

  // With its input gone the command can only fail, so an answer now has to be the kept copy.
  std::filesystem::remove(input);
  EXPECT_EQ(make(), copy);
  std::filesystem::remove_all(copy.parent_path());
  std::filesystem::remove(copy.parent_path() += ".lock");
}

/// Removes what a test made in the clip cache.
void Forget(const Path& clip) {
  // The lock lies beside the clip's folder and is named after it, so both have to go. Removing
  // what is not there is no error.
  std::filesystem::remove_all(clip.parent_path());
  std::filesystem::remove(Path(clip.parent_path()) += ".lock");
}

TEST(Clip, OfAPipelineThatFailsIsNeverKept) {
  const ScratchDir folder;
  const Path input = folder / "tone.wav";
  // The pipeline's last command succeeds on what the first gave it, which is nothing while the input is missing.
  const auto make = [&] {
    // A shell reports the status of a pipeline's last command unless told otherwise, and cat
    // succeeds here even when ffmpeg does not.
    return MakeWithCommand("out.wav", "ffmpeg -v error -i " + Quote(input) + " -f wav - | cat > out.wav");
  };
  EXPECT_THROW(make(), std::runtime_error);

  folder.Copy(MakeClip({.name = "tone.wav", .frames = 1, .width = 0, .audioChannels = 1}));
  const Path made = make();
  // The sound is compared, not the files: ffmpeg cannot seek back in a pipe to fill in the sizes
  // of a WAV header, so the bytes may differ.
  EXPECT_EQ(DecodeAudioWithFfmpeg(made), DecodeAudioWithFfmpeg(input));
  Forget(made);
}

TEST(Clip, WhoseToolHangsIsMadeAgain) {
  const ScratchDir folder;
  // The first try writes half of it and then hangs in ffmpeg, which reads a source that never ends at its own pace.
  const Path tries = folder / "tries";
  // Each run adds one empty line to the file of tries, so the count is 1 in the first run only,
  // and the second goes straight to the last echo.
  const Path made =
      MakeWithCommand("out.txt", "echo >> " + Quote(tries) + "; echo half > out.txt; if [ $(wc -l < " + Quote(tries) +
                                     ") = 1 ]; then tool_seconds=1 ffmpeg -v error -re"
                                     " -f lavfi -i anullsrc -f null -; fi; echo whole > out.txt");
  EXPECT_EQ(ReadText(made), "whole\n");
  // Two lines mean exactly two runs. The text alone would not tell a second run from a first that
  // went on after its ffmpeg ended.
  EXPECT_EQ(ReadText(tries), "\n\n");
  Forget(made);
}

TEST(Clip, WhoseCommandFailedLeavesNoLockBehind) {
  const ScratchDir folder;
  // The first try leaves a process running, as a tool's helper might, and fails.
  const Path pid = folder / "pid";
  // The pid file marks that the first try has been, so the second skips the branch that fails.
  const std::string command =
      "if [ ! -e " + Quote(pid) + " ]; then sleep 20 & echo $! > " + Quote(pid) + "; exit 1; fi; echo whole > out.txt";
  EXPECT_THROW(MakeWithCommand("out.txt", command), std::runtime_error);
  const auto start = std::chrono::steady_clock::now();
  const Path made = MakeWithCommand("out.txt", command);
  // The process left behind sleeps for 20 seconds. Had it kept the lock, the second make would
  // wait for it and pass the bound of 10.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the lock was held";
  EXPECT_EQ(ReadText(made), "whole\n");
  kill(std::stoi(ReadText(pid)), SIGTERM);
  Forget(made);
}

TEST(KeptOutput, IsTheOutputOfTheClipAsItIsNow) {
  const ScratchDir folder;
  const Path count = folder.Write("count", "1\n");
  // Each make writes the count as it stands then.
  const auto make = [&] { return MakeWithCommand("count", "cp " + Quote(count) + " count"); };
  const auto read = [&](const Path& file) { return KeptOutput(file, "cat " + Quote(file)); };
  const Path made = make();
  EXPECT_EQ(read(made), "1\n");
  EXPECT_EQ(read(made), "1\n");

  // This changes the input only; the clip made from it still holds 1 until it is made again.
  folder.Write("count", "2\n");
  EXPECT_EQ(read(count), "2\n") << "a file outside the clips";
  Forget(made);
  // The command is the same as before, so output kept for the earlier clip must not be given for
  // this one.
  EXPECT_EQ(read(make()), "2\n") << "a clip made again";
  Forget(made);
}

TEST(Mutation, IsVariedAndRepeatable) {
  const std::string valid = "<clip name='first' frames='250'><track kind='video'/></clip>";
  const auto collect = [&](uint32_t seed) {
    std::set<std::string> copies;
    // The set owns a copy of each text, and equal copies fall together, so its size counts
    // distinct mutations: more than 150 of 200 must differ.
    ForEachMutation(valid, [&](std::string_view text) { copies.emplace(text); }, {.count = 200, .seed = seed});
    return copies;
  };
  EXPECT_GT(collect(1).size(), 150u);
  EXPECT_EQ(collect(1), collect(1));
  EXPECT_NE(collect(1), collect(2));
}

}  // namespace
}  // namespace drevo::test
