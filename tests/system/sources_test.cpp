// The sources that are more than one finished file: recordings under way, runs of stills, LXF, video pages.

#include <gtest/gtest.h>

#include <fstream>

#include "support/clip.h"
#include "support/command.h"
#include "support/http_server.h"
#include "support/lxf_writer.h"
#include "system/host.h"

namespace drevo::test {
namespace {

// Opens growing recordings, stills, LXF files and a web page through one `Host`, and checks that
// the pictures delivered are the right ones. Clips carry a number in each picture, so `Number()`
// reads from the picture itself which frame came, while `Record()` gives what the reader says
// about it. Tests read in order with `ReadOn`, then jump about by index, and the growing sources
// are polled with `Eventually`. These options give groups of 12 pictures with B-frames and no
// extra key pictures at scene cuts, so most jumps land inside a group.
constexpr char kLongGop[] = "-c:v mpeg2video -g 12 -bf 2 -sc_threshold 1000000000";

// Steps of 37 reach each index once, in jumps forward and back, provided that `frames` is no
// multiple of 37: with 50 frames the order begins 0, 37, 24, 11, 48.
void ExpectEveryIndex(Host& host, int frames) {
  for (int i = 0; i < frames; ++i) {
    const int index = i * 37 % frames;
    ASSERT_EQ(host.AtIndex(index).Number(), index);
  }
}

// The length is asked for only for its effect: it has the source looked at again, so that polling
// this can see the flag change.
bool HasFinished(Host& host) {
  host.Duration();
  return host.Get("info::play_while_rec") == "false";
}

TEST(Sources, AFileThatIsStillBeingWrittenGrows) {
  const Bytes clip = ReadBytes(MakeClip({.name = "live.ts", .options = kLongGop, .frames = 200}));
  // Rounds half the file down to whole 188-byte transport packets: 1001 packets give 500.
  const size_t firstPart = clip.size() / 188 / 2 * 188;
  const ScratchDir folder;
  std::ofstream writer(folder / "take.ts", std::ios::binary);
  // Without the flush the tail could stay in the stream's buffer, and the reader would find less
  // than half.
  writer << AsText(clip).substr(0, firstPart) << std::flush;

  Host host;
  ASSERT_EQ(host.OpenReader(folder / "take.ts"), S_OK);
  EXPECT_EQ(host.Get("info::play_while_rec"), "true");
  EXPECT_LT(host.Duration(), 5);
  // The 200 frames last 8 s, of which about 4 are written, so a request past the end must be
  // answered with an earlier picture.
  EXPECT_LT(host.AtIndex(150).Record().timecode.frameIndex, 125);

  writer << AsText(clip).substr(firstPart) << std::flush;
  EXPECT_EQ(host.AtIndex(150).Number(), 150);
  EXPECT_TRUE(Eventually([&] { return host.Duration() > 7.8; }));
  // All the bytes are there, but the writer is still open, so the recording must not count as
  // finished.
  EXPECT_EQ(host.Get("info::play_while_rec"), "true");

  writer.close();
  EXPECT_TRUE(Eventually([&] { return HasFinished(host); }));
  ExpectEveryIndex(host, 200);
}

TEST(Sources, AnIndexedRecordingPlaysOnAsItGrows) {
  const ScratchDir folder;
  const Path clip = MakeClip(
      {.name = "take.mov", .options = kLongGop + std::string(" -c:a pcm_s16le"), .frames = 60, .audioChannels = 2});
  Recording recording(clip, folder / "take.mov");
  recording.Write(recording.packets.size() / 2);

  Host host;
  ASSERT_EQ(host.OpenReader(folder / "take.mov"), S_OK);
  EXPECT_EQ(host.Get("info::context_type"), "PWR");
  EXPECT_EQ(NumbersOf(host.ReadOn(10)), Range(0, 10));
  // Frame 55 of 60 is not yet written, and the answer is marked as the last one there is.
  EXPECT_TRUE(host.AtIndex(55).Record().flags & kFrameLast);

  recording.Write();
  recording.Finish();
  EXPECT_TRUE(Eventually([&] { return HasFinished(host); }));
  // 60 frames at 25 a second are 2.4 s; the tolerance is about three frames.
  EXPECT_NEAR(host.Duration(), 2.4, 0.13);
  EXPECT_EQ(host.AtIndex(55).Number(), 55);
  ExpectEveryIndex(host, 60);
  host.reader->Close();
  EXPECT_FALSE(exists(recording.index));
}

TEST(Sources, PicturesStampedOnlyWithTheirDecodingTimesShowInTheirOwnOrder) {
  // An elementary stream copied into MP4 keeps each packet's decoding time as its stamp, although its B-frames are
  // reordered, and the edit that the muxer writes leaves out the pictures stamped before 0.
  const Path stream = MakeClip({.name = "reordered.264", .options = "-c:v libx264 -g 12 -bf 3", .frames = 60});
  const Path clip = MakeWithCommand("decoding_stamps.mp4", "ffmpeg -v error -nostdin -r 25 -i " +
                                                               Quote(stream.string()) + " -c copy decoding_stamps.mp4");
  // The edit may drop pictures, so an index need not equal the number in its picture; the expected
  // numbers come from the clip itself.
  const std::vector<int> truth = FrameNumbersOf(clip);
  ASSERT_GT(truth.size(), 50u);
  Host host;
  ASSERT_EQ(host.OpenReader(clip), S_OK);
  EXPECT_EQ(NumbersOf(host.ReadOn()), truth);
  for (size_t i = 0; i < truth.size(); ++i) {
    const size_t index = i * 37 % truth.size();
    ASSERT_EQ(host.AtIndex(static_cast<int>(index)).Number(), truth[index]) << index;
  }
}

TEST(Sources, StillsPlayAsFrames) {
  const Path folder = MakeClip({.name = "%03d.png", .frames = 100, .width = 32, .height = 24}).parent_path();
  Host host;
  // Without looping the sequence has an end, which the unbounded `ReadOn` below needs.
  ASSERT_EQ(host.OpenReader(folder / "*.png", "loop=false"), S_OK);
  EXPECT_EQ(host.Get("info::context_type"), "IMG-SEQ");
  // Stills carry no rate of their own, and are expected to play at 24 a second.
  EXPECT_NEAR(host.Duration(), 100 / 24.0, 1e-4);
  EXPECT_EQ(NumbersOf(host.ReadOn()), Range(0, 100));
  ExpectEveryIndex(host, 100);
}

TEST(Sources, LxfIsFrameExactWithItsAudio) {
  const LxfFile file = MakeLxf({PacketsOf(MakeClip({.name = "pictures.mov", .options = kLongGop, .frames = 50}))});
  const ScratchDir folder;
  Host host;
  ASSERT_EQ(host.OpenReader(folder.Write("a.lxf", file.bytes)), S_OK);
  EXPECT_NEAR(host.Duration(), 2, 1e-6);
  const std::vector<Delivery> frames = host.ReadOn();
  EXPECT_EQ(NumbersOf(frames), Range(0, 50));
  EXPECT_TRUE(JoinedAudio(frames) == file.audio);
  ExpectEveryIndex(host, 50);

  // Cut short, it is as long as the pictures that it holds whole from the open on, whatever its header says.
  const Path cut = folder.Write("cut.lxf", std::span(file.bytes).first(file.bytes.size() * 6 / 10));
  ASSERT_EQ(host.OpenReader(cut), S_OK);
  // Taken before any frame is read, to show below that reading to the end does not correct it.
  const double length = host.Duration();
  EXPECT_EQ(NumbersOf(host.ReadOn()), FrameNumbersOf(cut, "-fflags +discardcorrupt"));
  EXPECT_NEAR(length, host.Duration(), 1e-6);
  EXPECT_LT(length, 1.5);
}

TEST(Sources, AWatchPageOpensTheMediaThatItShows) {
  const ScratchDir folder;
  const HttpServer server(folder.Root());
  folder.Copy(MakeClip({.name = "shown.mp4"}));
  // An address is a watch page when it holds the prefix anywhere.
  const std::string page = server.Url(DREVO_WATCH_PAGE_PREFIX "v=1");
  // Cuts the server's base and the query off the address, leaving the name under which the page
  // must lie in the served folder.
  const std::string file = page.substr(server.Url("").size(), page.find('?') - server.Url("").size());
  folder.Write(file, "<video src='" + server.Url("shown.mp4") + "'>");

  Host host;
  ASSERT_EQ(host.OpenReader(page), S_OK);
  EXPECT_EQ(host.AtIndex(9).Number(), 9);

  // The page itself still answers at the same address, so the error can only come from the media
  // that it names.
  folder.Write(file, "<video src='" + server.Url("gone.mp4") + "'>");
  EXPECT_EQ(host.OpenReader(page, "youtube_attempts=2"), kErrFileNotFound);
}

}  // namespace
}  // namespace drevo::test
