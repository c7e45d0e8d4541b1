// DASH presentations, from a server to the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/command.h"
#include "support/http_server.h"
#include "support/presentation.h"
#include "system/host.h"

namespace drevo::test {
namespace {

// The fatal checks need a void function to return from: a failure ends this call alone, and a
// caller that loops over cases still runs the next.
void ExpectEveryPicture(const Path& manifest, const std::string& options, int step) {
  // Declared before the host and so destroyed after it: the segments stay within reach until the
  // host has gone.
  HttpServer server(manifest.parent_path());
  Host host;
  ASSERT_EQ(host.OpenReader(server.Url(manifest.filename()), options), S_OK);
  EXPECT_DOUBLE_EQ(host.Duration(), 8);
  // A jump that shares no factor with the length visits every index, far from the one before.
  for (int i = 0; i < kPresentationFrames; i += step) {
    // With i = 0 this asks for index 77; a step of 23 takes every twenty-third of these jumps, so
    // the indexes stay scattered.
    const int index = (i + 1) * 77 % kPresentationFrames;
    ASSERT_EQ(host.AtIndex(index).Number(), index);
  }
  // Back to the first frame, so that the read below goes on from frame 1 and must bring the rest
  // in order.
  EXPECT_EQ(host.AtIndex(0).Number(), 0);
  const std::vector<Delivery> rest = host.ReadOn(kPresentationFrames - 1);
  EXPECT_EQ(NumbersOf(rest), Range(1, kPresentationFrames - 1));
}

TEST(DashPlayback, EveryIndexGivesItsPicture) { ExpectEveryPicture(MakePresentation(), "", 1); }

TEST(DashPlayback, SoDoOtherFormsOfPresentation) {
  const std::pair<const char*, const char*> cases[] = {{"-use_timeline 0", ""},
                                                       {"-single_file 1", ""},
                                                       {"-b:a 24k", ""},
                                                       {"", "dash.force_ffmpeg_splitting=true"},
                                                       {kWebmSegments, ""}};
  for (const auto& [muxerOptions, options] : cases) {
    SCOPED_TRACE(muxerOptions + std::string(options));
    ExpectEveryPicture(MakePresentation(muxerOptions), options, 23);
  }
}

TEST(DashPlayback, SoDoTransportStreamSegments) {
  // A key frame every 25 pictures, and none at scene changes, which the huge threshold rules out,
  // gives the segmenter regular places to cut.
  const Path playlist = MakeClip({.name = "ts.m3u8",
                                  .options = "-c:v mpeg2video -g 25 -sc_threshold 1000000000 -c:a mp2 -hls_time 1",
                                  .frames = kPresentationFrames,
                                  .audioChannels = 2});
  const ScratchDir folder;
  std::filesystem::copy(playlist.parent_path(), folder.Root());
  // At the default timescale of 1 a segment lasts 1 second, so 8 seconds make 8 segments, and
  // numbers from 0 ask for ts0.ts to ts7.ts, which must lie beside the manifest.
  ExpectEveryPicture(folder.Write("a.mpd",
                                  "<MPD type='static' mediaPresentationDuration='PT8S'><Period><AdaptationSet "
                                  "mimeType='video/mp2t'><SegmentTemplate duration='1' startNumber='0' "
                                  "media='ts$Number$.ts'/><Representation/></AdaptationSet></Period></MPD>"),
                     "", 23);
}

TEST(DashPlayback, TheSoundAfterASeekIsThatOfAStraightRead) {
  // FLAC frames decode without those before them, so a seek can give the very bytes of a straight
  // read.
  HttpServer server(MakePresentation("-use_timeline 0 -c:a flac -strict experimental").parent_path());
  Host host;
  ASSERT_EQ(host.OpenReader(server.Url("a.mpd")), S_OK);
  const std::vector<Delivery> straight = host.ReadOn(kPresentationFrames);
  ASSERT_EQ(straight.size(), size_t{kPresentationFrames});
  // Jumps on, back, on and back: at 25 pictures a segment, 150, 25 and 100 begin one, and 76 lies
  // one past the start of another.
  for (const int index : {150, 25, 100, 76}) {
    // Bytes(n) holds n zeros. Without this, silence or missing sound in both reads would pass as
    // equal below.
    EXPECT_NE(straight[index].Audio(), Bytes(straight[index].Audio().size()));
    EXPECT_TRUE(host.AtIndex(index).Audio() == straight[index].Audio()) << index;
  }
}

TEST(DashPlayback, TheQualityOptionChoosesTheRepresentation) {
  std::string arguments;
  // Each source paints its numbers from its own start, so a picture's number tells which
  // representation it came from.
  for (const int first : {0, 100, 200}) {
    arguments += "-i " + Quote(MakeClip({.name = "a.nut", .options = "-c:v rawvideo", .firstNumber = first})) + " ";
  }
  // The order of the streams is not that of their rates: the pictures from 100 have the highest,
  // those from 0 the middle and those from 200 the lowest. So without an option, frame 7 must show
  // 107. One adaptation set makes the three alternatives to each other.
  const Path manifest = MakeWithFfmpeg("a.mpd", arguments +
                                                    "-map 0 -map 1 -map 2 -c:v libx264 -b:v:0 200k -b:v:1 300k "
                                                    "-b:v:2 100k -adaptation_sets id=0,streams=v");
  HttpServer server(manifest.parent_path());
  const std::pair<const char*, int> cases[] = {
      {"", 100}, {"dash.video_quality=medium", 0}, {"dash.video_quality=low", 200}, {"dash.video_quality=auto", 200}};
  for (const auto& [options, first] : cases) {
    Host host;
    ASSERT_EQ(host.OpenReader(server.Url("a.mpd"), options), S_OK);
    EXPECT_EQ(host.AtIndex(7).Number(), first + 7) << options;
  }
}

// A segment that fails once is asked for again; one that stays missing, or holds no boxes, is passed over, and the
// frames after it still show their own pictures.
TEST(DashPlayback, AFailedSegmentIsFetchedAgainOrPassedOver) {
  ScratchDir folder;
  const Path manifest = MakePresentation();
  // Segments are overwritten below, so the server works from a copy, and the originals stay whole
  // for each case to start from.
  for (const auto& entry : std::filesystem::directory_iterator(manifest.parent_path())) folder.Copy(entry.path());
  HttpServer server(folder.Root());
  constexpr int kSegmentFrames = 25;
  const struct {
    std::string segment;
    int failures;
    std::string damage;
    // Segments count from 1: number 4 starts at (4 - 1) * 25 = 75 and number 6 at 125. With -1,
    // none is missing.
    int firstMissing;  ///< Of the frames; as many as a segment holds are missing from there on.
  } cases[] = {
      {"chunk-stream0-00004.m4s", 1, "", -1},
      {"chunk-stream0-00004.m4s", 1000, "", 75},
      {"chunk-stream0-00006.m4s", 0, std::string(3000, '\x55'), 125},
  };
  for (const auto& [segment, failures, damage, firstMissing] : cases) {
    SCOPED_TRACE(segment + " " + std::to_string(failures));
    const Path original = manifest.parent_path() / segment;
    folder.Write(segment, damage.empty() ? AsText(ReadBytes(original)) : damage);
    if (failures > 0) server.Fail(segment, failures == 1 ? 503 : 404, failures);
    Host host;
    ASSERT_EQ(host.OpenReader(server.Url("a.mpd")), S_OK);
    std::vector<int> numbers;
    for (Delivery frame; !(frame.Record().flags & kFrameLast);) {
      frame = host.Next();
      // Fatal, since a read that keeps failing would never bring the last frame, which ends the
      // loop.
      ASSERT_TRUE(Succeeded(frame.result)) << std::hex << frame.result << " after " << std::dec << numbers.size();
      // A gap does not close up: where 75 to 99 are missing, the picture after 74 is 100, and its
      // record must say 100 too.
      ASSERT_EQ(frame.Number(), frame.Record().timecode.frameIndex);
      numbers.push_back(frame.Number());
    }
    std::vector<int> expected = Range(0, kPresentationFrames);
    if (firstMissing >= 0)
      expected.erase(expected.begin() + firstMissing, expected.begin() + firstMissing + kSegmentFrames);
    EXPECT_EQ(numbers, expected);
    server.Fail(segment, 200, 0);
  }
}

// A live presentation cannot be positioned, and each of its frames says so, however it is read; a static one's do not.
TEST(DashPlayback, TheFramesOfALivePresentationAreLive) {
  const ScratchDir folder;
  std::filesystem::copy(MakePresentation().parent_path(), folder.Root());
  const std::string manifest = ReadText(folder / "a.mpd");
  folder.Write("live.mpd",
               std::regex_replace(std::regex_replace(manifest, std::regex("type=\"static\""), "type='dynamic'"),
                                  std::regex("mediaPresentationDuration"), "other"));
  HttpServer server(folder.Root());
  for (const char* name : {"a.mpd", "live.mpd"}) {
    const bool live = name == std::string("live.mpd");
    for (const char* mode : {"", "stravex=false"}) {
      SCOPED_TRACE(name + std::string(" ") + mode);
      std::vector<Delivery> frames;
      Host host;
      if (!*mode) {
        ASSERT_EQ(host.OpenReader(server.Url(name)), S_OK);
        frames = host.ReadOn(3);
      }
      ASSERT_EQ(host.OpenPlayer(server.Url(name), mode), S_OK);
      ASSERT_EQ(host.player->Play(), S_OK);
      for (Delivery& pushed : host.receiver.Take(3)) frames.push_back(std::move(pushed));
      // 3 pulled and 3 pushed, or 3 pushed alone. Without this check, an empty list would pass the
      // loop below.
      ASSERT_EQ(frames.size(), *mode ? 3u : 6u);
      for (const Delivery& frame : frames) EXPECT_EQ((frame.Record().flags & kFrameLive) != 0, live);
      EXPECT_EQ(host.player->SetPosition(1, 0), live ? kErrNotSupported : S_OK);
    }
  }
}

}  // namespace
}  // namespace drevo::test
