// The file object pushing frames to a receiver.

#include <gtest/gtest.h>

#include <thread>

#include "support/clip.h"
#include "support/command.h"
#include "system/host.h"
#include "system/loaded_module.h"

namespace drevo::test {
namespace {

constexpr int kFrames = 60;
constexpr Time kFrameTime = kSecond / 25;

// Uncompressed picture and sound, so that what is delivered can be compared byte for byte with
// FFmpeg's decode. Another first number makes a second file whose pictures cannot be taken for
// those of the first.
Path LosslessClip(int firstNumber = 0) {
  return MakeClip({.name = "lossless.mov",
                   .options = "-c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le",
                   .frames = kFrames,
                   .firstNumber = firstNumber,
                   .audioChannels = 2});
}

double SecondsOf(int frame) { return frame / 25.0; }

// The receiver's log is what most tests here compare: a number for each frame taken, "[ ]" where a
// change of position flushes, and "end" where the stream ends. A frame offered but not taken
// leaves no number. The reference to the player must stay declared after the host that it is bound
// from.
class Playback : public testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, so the test that called it runs on with nothing open.
  void Open(const std::string& options = "") { ASSERT_EQ(host.OpenPlayer(LosslessClip(), options), S_OK); }
  std::vector<int> Take(size_t count) { return NumbersOf(host.receiver.Take(count)); }

  Host host;
  IDrevo& player = *host.player;
};

TEST_F(Playback, DeliversEveryPictureAndSampleExactlyAndEndsOnce) {
  // Without this mode the player holds the last picture and goes on sending it, and TakeToEnd
  // would find no end.
  Open("out_point.mode=EOF");
  ASSERT_EQ(player.Play(), S_OK);
  const std::vector<Delivery> frames = host.receiver.TakeToEnd();

  ASSERT_EQ(NumbersOf(frames), Range(0, kFrames));
  EXPECT_TRUE(JoinedPictures(frames) == DecodeVideoWithFfmpeg(LosslessClip(), "uyvy422"));
  EXPECT_TRUE(JoinedAudio(frames) == DecodeAudioWithFfmpeg(LosslessClip()));
  for (int i = 0; i < kFrames; ++i) {
    const FrameTimeRecord record = frames[i].Record();
    EXPECT_EQ(record.start, i * kFrameTime);
    EXPECT_EQ(record.stop, (i + 1) * kFrameTime);
    // The low byte alone is compared: frame 0 is a discontinuity, frame 59 the last, and those
    // between carry neither mark.
    EXPECT_EQ(record.flags & 0xFF, i == 0 ? kFrameDiscontinuity : i == kFrames - 1 ? kFrameLast : 0) << i;
  }
  EXPECT_EQ(host.receiver.SenderName(), LosslessClip().u16string());

  // A position set after the end starts the play again without another Play, and the shorter run
  // ends with an "end" of its own.
  player.SetPosition(SecondsOf(58), 0);
  host.receiver.TakeToEnd();
  EXPECT_TRUE(host.receiver.Log().ends_with(" 58 59 end [ ] 58 59 end")) << host.receiver.Log();
}

TEST_F(Playback, PushesToEachSlotThePictureThatShowsThen) {
  // Pictures 5 to 7 of every 16 are left out, so the one before them shows in their slots.
  const Path clip = MakeClip({.name = "holes.mkv",
                              .options = "-c:v libx264 -g 8 -vf \"select='not(between(mod(n,16),5,7))'\" -vsync vfr",
                              .frames = 48});
  ASSERT_EQ(host.OpenPlayer(clip, "out_point.mode=EOF"), S_OK);
  player.Play();
  const std::vector<Delivery> frames = host.receiver.TakeToEnd();
  std::vector<int> shown;
  // Slot 21 is 5 in its group of 16, so it shows 21 - 5 + 4 = 20, as slots 22 and 23 do.
  for (int slot = 0; slot < 48; ++slot) shown.push_back(slot % 16 >= 5 && slot % 16 <= 7 ? slot - slot % 16 + 4 : slot);
  ASSERT_EQ(NumbersOf(frames), shown);
  for (int i = 0; i < 48; ++i) {
    // A repeated picture carries the times of the slot it fills, not its own longer span, and does
    // not count as a discontinuity.
    const FrameTimeRecord record = frames[i].Record();
    EXPECT_EQ(record.start, i * kFrameTime);
    EXPECT_EQ(record.stop, (i + 1) * kFrameTime);
    EXPECT_EQ(record.flags & kFrameDiscontinuity, i == 0 ? kFrameDiscontinuity : 0u) << i;
  }
}

TEST_F(Playback, HoldsTheLastPictureWithTimesThatRunOn) {
  Open();
  player.SetPosition(SecondsOf(58), 0);
  player.Play();
  const std::vector<Delivery> frames = host.receiver.Take(5);
  ASSERT_EQ(NumbersOf(frames), (std::vector{58, 59, 59, 59, 59}));
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(frames[i].Record().flags, 0x23u);
    // Frame 58 + 2 = 60 is the first slot past the clip: the picture stays 59 while its times run
    // on from there.
    EXPECT_EQ(frames[i].Record().start, (58 + i) * kFrameTime);
    EXPECT_EQ(frames[i].Record().stop, (59 + i) * kFrameTime);
  }

  host.Set("out_point.mode", "wait");
  // A position inside a slot counts from the slot's start: 4.01 s falls in slot 100, which begins
  // at 4.00 s, though the clip ends at 2.4 s.
  player.SetPosition(SecondsOf(100) + 0.01, 0);
  const std::vector<Delivery> beyond = host.receiver.Take(2);
  ASSERT_EQ(NumbersOf(beyond), (std::vector{59, 59}));
  EXPECT_EQ(beyond[0].Record().start, 100 * kFrameTime);
  EXPECT_EQ(beyond[1].Record().start, 101 * kFrameTime);
}

TEST_F(Playback, EveryRoundOfALoopEndsWithTheLastFramesOwnRecord) {
  // 2.28 s is frame 57, which leaves three frames to a round.
  Open("loop=true in=2.28");
  player.Play();
  const std::vector<Delivery> frames = host.receiver.Take(6);
  ASSERT_EQ(NumbersOf(frames), (std::vector{57, 58, 59, 57, 58, 59}));
  // The times start over with each round, unlike those of a held picture.
  EXPECT_EQ(frames[5].Record(), frames[2].Record());
}

TEST_F(Playback, StepsAsTheRateSays) {
  // Each case gives a rate, the frame to start from, the numbers expected and the options. Rate 2
  // still delivers every frame unless file.max_forward_rate=1 makes it step by two. Rate 8 steps
  // by eight and, from 40, stops at 59 where 64 would be past the end. Rate -2.5 steps by whole
  // frames, three at a time. Backward play with no position given starts at the last frame, and at
  // frame 0 it holds.
  const struct {
    double rate;
    std::optional<int> from;
    std::vector<int> expected;
    std::string options = "";
  } cases[] = {
      {1, {}, Range(0, 6)},         {2, 10, Range(10, 6)},      {2, 10, Range(10, 6, 2), "file.max_forward_rate=1"},
      {8, 0, Range(0, 6, 8)},       {8, {}, Range(0, 6, 8)},    {8, 40, {40, 48, 56, 59, 59}},
      {-2.5, 30, Range(30, 6, -3)}, {-3, {}, Range(59, 6, -3)}, {1, 5, Range(5, 6), "forward.direct=true"},
      {-1, {}, Range(59, 30, -1)},  {-1, 2, {2, 1, 0, 0}},      {-3, 30, Range(30, 6, -3)},
      {-2, 30, Range(30, 6, -2)},
  };
  for (const auto& [rate, from, expected, options] : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << rate << " " << options);
    // A new host for each case, so that no rate, position or option carries over from the one
    // before.
    Host fresh;
    ASSERT_EQ(fresh.OpenPlayer(LosslessClip(), options), S_OK);
    EXPECT_EQ(fresh.player->SetRate(rate), S_OK);
    if (from) fresh.player->SetPosition(SecondsOf(*from), 0);
    fresh.player->Play();
    const std::vector<Delivery> frames = fresh.receiver.Take(expected.size());
    ASSERT_EQ(NumbersOf(frames), expected);
    // One frame on in the direction of play follows on; a step that passes over frames does not.
    EXPECT_EQ((frames[1].Record().flags & kFrameDiscontinuity) != 0, expected[1] != expected[0] + (rate < 0 ? -1 : 1));
  }
}

TEST_F(Playback, APositionWhilePlayingDropsTheFrameInHand) {
  Open();
  player.Play();
  Take(2);
  // The player now has frame 2 on offer. Only then does the new position meet a frame in hand, and
  // the log below shows that 2 was dropped.
  ASSERT_TRUE(host.receiver.AwaitOffer());
  EXPECT_TRUE(Succeeded(player.SetPosition(SecondsOf(40), 0)));
  const std::vector<Delivery> frames = host.receiver.Take(2);
  // A negative position stands for the last frame.
  player.SetPosition(-1, 0);
  Take(1);
  EXPECT_EQ(host.receiver.Log(), "] 0 1 [ ] 40 41 [ ] 59");
  EXPECT_EQ(frames.at(0).Record().flags & 0xFF, kFrameDiscontinuity);
}

TEST_F(Playback, NoFrameOfTheOldPositionFollowsAFlushHoweverTheTwoRace) {
  Open("loop=true");
  player.Play();
  // Frames are taken on a second thread while this one jumps, so that a flush can fall at any
  // moment of a delivery. The Close after the jumps is what ends TakeToEnd and lets the thread be
  // joined.
  std::jthread taker([&] { host.receiver.TakeToEnd(); });
  for (int jump = 0; jump < 200; ++jump) player.SetPosition(SecondsOf(jump % 2 ? 40 : 10), 0);
  host.packer->Close();
  taker.join();

  // Drops the "]" that opens the log, which belongs to the start and not to a jump.
  std::istringstream log(host.receiver.Log().substr(1));
  int jumps = 0;
  for (std::string word, before; log >> word; before = word) {
    // Checks the first word after each flush. It may be another flush or the end, as a jump can
    // come before any frame is taken; if it is a frame, it must be the one jumped to. The count
    // goes up after the check, so behind the first flush it is 1, and jump 0 went to frame 10.
    if (before == "]" && word != "[" && word != "end") {
      EXPECT_EQ(word, jumps % 2 ? "10" : "40") << "jump " << jumps;
    }
    jumps += word == "]";
  }
  // Each call made its own flush; none were merged or left out.
  EXPECT_EQ(jumps, 200);
}

TEST_F(Playback, TheReceiverMayPositionStopAndTurnIt) {
  // These calls reach the player while the receiver is still handling a frame, so none of them may
  // wait for that frame to be finished.
  host.receiver.onFrame = [&](const Delivery& frame) {
    if (frame.Number() == 1) player.SetPosition(SecondsOf(30), 0);
    if (frame.Number() == 31 || frame.Number() == 33) player.Stop();
    if (frame.Number() == 51) player.SetRate(-1);
  };
  Open();
  player.Play();
  EXPECT_EQ(Take(4), (std::vector{0, 1, 30, 31}));
  EXPECT_EQ(host.Still(SecondsOf(5)).Number(), 5) << "which does not move the position";
  player.Play();
  EXPECT_EQ(Take(2), (std::vector{32, 33}));
  EXPECT_EQ(player.SetPosition(SecondsOf(50), 0), S_OK);
  player.Play();
  Take(4);
  // Stop keeps the position, so Play goes on from 31 with 32. The jump to 50 was made while
  // stopped and leaves no "[ ]", and the turn at 51 continues with 50.
  EXPECT_EQ(host.receiver.Log(), "] 0 1 [ ] 30 31 32 33 50 51 50 49");
}

TEST_F(Playback, StillsComeFromTheNamedFileAndLeaveTheOptionsAlone) {
  EXPECT_EQ(host.Still(0).result, kErrFileNotFound);
  player.SetFileName(LosslessClip().u16string().c_str(), nullptr);
  // The same picture twice, back, to the last one, back again and one on: each request must find
  // its picture whatever came before.
  for (const int frame : {20, 20, 3, 59, 21, 22}) EXPECT_EQ(host.Still(SecondsOf(frame)).Number(), frame);
  EXPECT_EQ(host.Get("force_cc_file"), std::nullopt);
  player.SetFileName(LosslessClip(100).u16string().c_str(), nullptr);
  EXPECT_EQ(host.Still(SecondsOf(3)).Number(), 103) << "while nothing plays, a new name counts at once";

  ASSERT_EQ(host.OpenPlayer(LosslessClip(100), "force_cc_file=mine.scc"), S_OK);
  EXPECT_EQ(host.Still(SecondsOf(7)).Number(), 107);
  EXPECT_EQ(host.Get("force_cc_file"), "mine.scc");
  player.SetFileName(LosslessClip().u16string().c_str(), nullptr);
  // The clip that is open counts from 100, so 108 shows that the still came from it and not from
  // the file just named.
  EXPECT_EQ(host.Still(SecondsOf(8)).Number(), 108) << "the new name counts from the next Open";

  host.Set("frameget.disabled", "true");
  EXPECT_EQ(host.Still(0).result, kErrNotSupported);
}

TEST_F(Playback, AnswersByItsState) {
  // A value that no duration has, to show that GetDuration with nothing open succeeds and leaves
  // the variable as it was.
  double seconds = -5;
  uint32_t state = 0;
  EXPECT_EQ(host.packer->Open(nullptr), kErrWrongState);
  EXPECT_EQ(player.Play(), kErrWrongState);
  EXPECT_EQ(player.Stop(), kErrWrongState);
  // S_FALSE also passes for success, so a caller that tests only for failure cannot tell this
  // answer from S_OK.
  EXPECT_EQ(player.SetRate(1.0005), S_FALSE);
  EXPECT_EQ(player.GetDuration(nullptr, nullptr, &seconds), S_OK);
  EXPECT_EQ(seconds, -5);
  EXPECT_EQ(host.packer->GetState(&state, nullptr), S_FALSE);
  EXPECT_EQ(state, kStateClosed);
  EXPECT_TRUE(Failed(host.OpenPlayer("/no/such/file.mov")));

  Open();
  VideoFormatDesc video;
  AudioFormatDesc audio;
  EXPECT_EQ(host.packer->Open(nullptr), S_FALSE);
  EXPECT_EQ(host.packer->GetFormat(&video, &audio), S_OK);
  EXPECT_EQ(std::tuple(video.width, video.height, video.rate, audio.channels), std::tuple(160, 120, 25.0, 2));
  player.GetDuration(nullptr, nullptr, &seconds);
  EXPECT_DOUBLE_EQ(seconds, SecondsOf(kFrames));
  EXPECT_EQ(host.packer->GetState(&state, nullptr), S_OK);
  EXPECT_EQ(state, kStateRunning);
  host.Set("live", "true");
  EXPECT_EQ(player.SetPosition(1, 0), kErrNotSupported);

  player.Play();
  // Close comes while frame 0 is on offer. The log then has no number, only the end.
  ASSERT_TRUE(host.receiver.AwaitOffer());
  EXPECT_EQ(host.packer->Close(), S_OK);
  EXPECT_EQ(host.receiver.Log(), "] end");
  Open();
  player.Play();
  EXPECT_EQ(Take(2), Range(0, 2));
}

TEST_F(Playback, WaitsForAReceiverAndMarksItsFirstFrame) {
  Recorder second;
  player.SetFileName(LosslessClip().u16string().c_str(), nullptr);
  // Opened directly, with no receiver connected yet. Play is accepted all the same, and the first
  // frame taken later is 0, so nothing was played into the void.
  ASSERT_EQ(host.packer->Open(nullptr), S_OK);
  player.Play();
  // A frame is an object too, but not one that can receive.
  EXPECT_EQ(host.packer->ConnectReceiver(host.Still(0).frame.Get(), 0), E_NOINTERFACE);
  EXPECT_EQ(host.packer->ConnectReceiver(&host.receiver, 0), S_OK);
  EXPECT_EQ(host.packer->ConnectReceiver(&host.receiver, 0), S_FALSE);
  Take(2);

  // The second receiver takes over from the first, which is told the end, and play goes on at
  // frame 2. That frame is marked as a discontinuity, as it is the first that this receiver sees.
  EXPECT_EQ(host.packer->ConnectReceiver(&second, 0), S_OK);
  const std::vector<Delivery> frames = second.Take(2);
  // Disconnected before the Close, the second receiver gets no "end". It is also a local that goes
  // before the fixture's host does.
  host.packer->ConnectReceiver(nullptr, 1);
  host.packer->Close();
  EXPECT_EQ(host.receiver.Log(), "] 0 1 end");
  EXPECT_EQ(second.Log(), "] 2 3");
  EXPECT_EQ(frames.at(0).Record().flags & 0xFF, kFrameDiscontinuity);
  EXPECT_EQ(frames.at(1).Record().flags & 0xFF, 0u);
}

TEST(FileObject, IsOneObjectThatAnyInterfaceKeepsAlive) {
  // Declared outside the block so that it outlives the host and holds the last reference to the
  // file object.
  ComPtr<ISxSource> source;
  {
    Host host;
    source = host.player.As<ISxSource>();
    EXPECT_TRUE(IsSameObject(source.Get(), host.packer.Get()));
    EXPECT_EQ(source.As<IMObject_I>().Get(), host.packer.Get());
    EXPECT_FALSE(source.As<ISxSourceVB6>());
    host.player->SetFileName(LosslessClip().u16string().c_str(), nullptr);
    ASSERT_EQ(host.packer->Open(nullptr), S_OK);
  }
  // The host and its other pointers are gone, yet the object is still open and can play.
  EXPECT_EQ(source.As<IDrevo>()->Play(), S_OK);
  // One remaining interface pointer is enough to keep the module from being unloaded.
  EXPECT_EQ(Module().canUnloadNow(), S_FALSE);
  source.Reset();
  EXPECT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
}

}  // namespace
}  // namespace drevo::test
