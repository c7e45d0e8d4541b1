// The file object opening its own inputs: the older mode.

#include <gtest/gtest.h>

#include "core/time/seconds.h"
#include "drevo/bstr.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/dv_in_avi.h"
#include "support/failing_reads.h"
#include "support/hole_clip.h"
#include "system/decoded_pictures.h"
#include "system/host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "support/http_server.h"
#include "support/recording.h"
#include "support/time_lines.h"

namespace drevo::test {
namespace {

constexpr int kFrames = 50;

Path SmallClip() {
  return MakeClip({.name = "legacy_small.mov",
                   .options = "-c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le",
                   .frames = kFrames,
                   .width = 64,
                   .height = 48,
                   .audioChannels = 2});
}

/// Without sound no frame waits for its audio, which makes it late only on a loaded machine.
Path SilentClip() {
  return MakeClip({.name = "legacy_left.mov",
                   .options = "-c:v rawvideo -pix_fmt uyvy422",
                   .frames = kFrames,
                   .width = 64,
                   .height = 48});
}

double SecondsOf(int frame) { return frame / 25.0; }

/// Whether only notices come between the last flush before the last frame `target` and that frame.
bool NothingStaleBefore(const std::string& log, int target) {
  const size_t at = (" " + log + " ").rfind(" " + std::to_string(target) + " ");
  if (at == std::string::npos) return false;
  const std::string before = log.substr(0, at);
  const size_t flush = before.rfind('[');
  return flush != std::string::npos && before.find_first_not_of("[] ", flush) == std::string::npos;
}

template <class Sample>
Sample SampleOf(const Bytes& block, size_t frame, int channels, int channel) {
  Sample value;
  std::memcpy(&value, block.data() + (frame * channels + channel) * sizeof(Sample), sizeof(Sample));
  return value;
}

class Legacy : public testing::Test {
 protected:
  void Open(const Path& clip, const std::string& options = "") {
    ASSERT_EQ(host.OpenPlayer(clip, "stravex=false " + options), S_OK);
  }
  std::vector<int> Take(size_t count) { return NumbersOf(host.receiver.Take(count)); }
  /// Has the receiver position to `frame` from inside its callback, at the first frame that it gets, after a pause that
  /// lets the host's call on another thread take its locks. The future is ready once that callback has begun.
  std::future<void> PositionFromTheFirstCallback(int frame) {
    struct Once {
      std::promise<void> entered;
      std::atomic<bool> positioned = false;
    };
    const auto once = std::make_shared<Once>();
    host.receiver.onFrame = [this, once, frame](const Delivery&) {
      if (once->positioned.exchange(true)) return;
      once->entered.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      player.SetPosition(SecondsOf(frame), 0);
    };
    return once->entered.get_future();
  }

  Host host;
  IDrevo& player = *host.player;
};

TEST_F(Legacy, PlaysEveryFrameAtNormalRateAndTellsItsFormatAndLength) {
  VideoFormatDesc video;
  AudioFormatDesc audio;
  ASSERT_EQ(player.SetFileName(Wide(SmallClip()).c_str(), u"stravex=false"), S_OK);
  EXPECT_EQ(host.packer->GetFormat(&video, &audio), kErrWrongState);
  double seconds = 0;
  EXPECT_EQ(player.GetDuration(nullptr, nullptr, &seconds), E_UNEXPECTED);
  EXPECT_EQ(player.GetDuration(nullptr, nullptr, nullptr), E_POINTER);

  Open(SmallClip());
  ASSERT_EQ(host.packer->GetFormat(&video, &audio), S_OK);
  EXPECT_EQ(std::tuple(video.width, video.height), std::tuple(64, 48));
  EXPECT_EQ(std::tuple(audio.channels, audio.sampleRate, audio.bitsPerSample), std::tuple(2, 48000, 16));
  ASSERT_EQ(player.GetDuration(nullptr, nullptr, &seconds), S_OK);
  EXPECT_DOUBLE_EQ(seconds, kFrames / 25.0);
  ASSERT_EQ(player.Play(), S_OK);
  EXPECT_EQ(Take(5), Range(0, 5));
  uint32_t state = 0;
  EXPECT_EQ(player.GetState(&state), S_OK);
  EXPECT_EQ(state, kStateRunning);
}

TEST_F(Legacy, EveryRateDeliversItsFrames) {
  const std::pair<double, std::vector<int>> cases[] = {
      {1, Range(20, 4)}, {2, Range(20, 4)}, {8, Range(20, 4, 8)}, {-1, Range(20, 4, -1)}, {-3, Range(20, 4, -3)}};
  for (const auto& [rate, numbers] : cases) {
    Host each;
    ASSERT_EQ(each.OpenPlayer(SilentClip(), "stravex=false"), S_OK);
    ASSERT_EQ(each.player->SetRate(rate), rate == 1 ? S_FALSE : S_OK);
    ASSERT_EQ(each.player->SetPosition(20 / 25.0, 0), S_OK);
    ASSERT_EQ(each.player->Play(), S_OK);
    EXPECT_EQ(NumbersOf(each.receiver.Take(4)), numbers) << rate << ": " << each.receiver.Log();
  }
}

// At 29.97 and 23.976 frames a second a frame lasts no whole number of 100 ns, and the stamps of AVI and MXF tick by
// the frame: each step of play lands on the frame that it counts to, and play backwards from the end starts with the
// last picture.
TEST_F(Legacy, StepsOfPlayLandOnTheirFramesWhereAFrameIsNoWholeNumberOf100ns) {
  const struct {
    Path clip;
    double frame;  ///< How long each of its frames lasts, seconds.
  } clips[] = {{MakeClip({.name = "legacy_ntsc.avi",
                          .options = "-c:v libx264 -g 10",
                          .frames = kFrames,
                          .width = 64,
                          .height = 48,
                          .rate = "30000/1001"}),
                1001 / 30000.0},
               {MakeClip({.name = "legacy_film.mxf",
                          .options = "-c:v mpeg2video -g 12 -bf 2",
                          .frames = kFrames,
                          .rate = "24000/1001"}),
                1001 / 24000.0}};
  const struct {
    double rate;
    std::optional<double> from;  ///< In frames; none for the end.
    std::vector<int> numbers;
  } cases[] = {{8, 2.5, Range(2, 5, 8)},
               {-1, std::nullopt, Range(kFrames - 1, 4, -1)},
               {-3, std::nullopt, Range(kFrames - 1, 4, -3)},
               {-3, 30.5, Range(30, 4, -3)}};
  for (const auto& [clip, frame] : clips) {
    for (const auto& [rate, from, numbers] : cases) {
      SCOPED_TRACE(testing::Message() << clip.filename() << " at " << rate);
      Host each;
      ASSERT_EQ(each.OpenPlayer(clip, "stravex=false"), S_OK);
      ASSERT_EQ(each.player->SetRate(rate), S_OK);
      if (from) {
        ASSERT_EQ(each.player->SetPosition(*from * frame, 0), S_OK);
      }
      ASSERT_EQ(each.player->Play(), S_OK);
      EXPECT_EQ(NumbersOf(each.receiver.Take(numbers.size())), numbers) << each.receiver.Log();
    }
  }
}

TEST_F(Legacy, EveryRateEndsPlayWithAFrameMarkedLast) {
  const Path sound = MakeClip({.name = "legacy_sound.wav", .frames = 10, .width = 0, .audioChannels = 2});
  const Path still = MakeClip({.name = "legacy_still.jpg", .options = "-frames:v 1", .frames = 1});
  const struct {
    Path clip;
    double rate;
    int last;
  } cases[] = {
      // A step that would pass the first picture goes to it, as one beyond the last goes to the last.
      {SilentClip(), 1, kFrames - 1}, {SilentClip(), 8, kFrames - 1}, {SilentClip(), -1, 0}, {SilentClip(), -3, 0},
      {SmallClip(), 1, kFrames - 1},  {sound, 1, kNoFrameNumber},     {still, 1, 0},         {still, -1, 0}};
  for (const auto& [clip, rate, last] : cases) {
    SCOPED_TRACE(testing::Message() << clip.filename() << " at " << rate);
    Host each;
    ASSERT_EQ(each.OpenPlayer(clip, "stravex=false"), S_OK);
    each.player->SetRate(rate);
    if (rate < 0) {
      ASSERT_EQ(each.player->SetPosition(SecondsOf(kFrames - 1), 0), S_OK);
    }
    ASSERT_EQ(each.player->Play(), S_OK);
    const std::vector<Delivery> frames = each.receiver.TakeToEnd();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(each.receiver.Log().ends_with(" end")) << each.receiver.Log();
    EXPECT_EQ(frames.back().Number(), last);
    EXPECT_TRUE(frames.back().Record().flags & kFrameLast);
    EXPECT_EQ(std::ranges::count_if(frames, [](const Delivery& frame) { return frame.Record().flags & kFrameLast; }),
              1);
  }
}

// Play at a rate that steps decodes on to each step where that is sooner than a seek, and leaves out the pictures that
// no step shows and nothing refers to: fewer come out of the decoder than in play of every frame, and every step's
// frame still comes, to the last one.
constexpr int kLong = 100;

/// Long groups with three B pictures between the P pictures, two of which nothing refers to.
Path StepsClip() {
  return MakeClip({.name = "legacy_count_steps.mp4",
                   .options = "-c:v libx264 -g 50 -bf 3 -c:a aac",
                   .frames = kLong,
                   .audioChannels = 2});
}

TEST(LegacyDecodedPictures, PlayAtAStepLetsFewerPicturesOutOfTheDecoderThanPlayOfEveryFrame) {
  const Path clip = StepsClip();
  const auto picturesOutAt = [&](int rate) {
    SCOPED_TRACE(testing::Message() << "at " << rate);
    const int before = PicturesOutOfTheDecoders();
    {
      Host host;
      EXPECT_EQ(host.OpenPlayer(clip, "stravex=false out_point.mode=eof"), S_OK);
      host.player->SetRate(rate);
      EXPECT_EQ(host.player->Play(), S_OK);
      std::vector<int> steps = Range(0, (kLong + rate - 1) / rate, rate);
      if (steps.back() != kLong - 1) steps.push_back(kLong - 1);
      EXPECT_EQ(NumbersOf(host.receiver.TakeToEnd()), steps) << host.receiver.Log();
    }
    return PicturesOutOfTheDecoders() - before;
  };
  const int everyFrame = picturesOutAt(1);
  for (const int rate : {5, 8}) EXPECT_LT(picturesOutAt(rate), everyFrame) << "at " << rate;
}

// A step shorter than half a group and what a seek decodes beyond its frame is decoded on to, the group's length taken
// from the container's index where it lists every key picture, as the normal mode takes it: a seek would decode from
// its key picture, and then on past its frame by the picture after it and those that the frame threads hold back, all
// thrown away at the next step's seek. Play at such a step sends no packet twice. Before, groups were guessed to be 24
// frames until fast play's frames had shown two key pictures, and priced at half their length: in groups of 30 at 12,
// every step was a seek, some 320 packets for 150 frames; in groups of 12 at 8, some 260.
TEST(LegacyDecodedPictures, PlayAtAStepWithinAGroupSendsNoPacketTwice) {
  constexpr int kFramesOfSteps = 150;
  struct Case {
    const char* name;
    const char* video;
    int rate;
  };
  const Case cases[] = {{"legacy_steps_g30.mp4", "-c:v libx264 -g 30 -bf 0", 12},
                        {"legacy_steps_g12.mp4", "-c:v libx264 -g 12 -bf 0", 8}};
  for (const auto& [name, video, rate] : cases) {
    SCOPED_TRACE(testing::Message() << name << " at " << rate);
    const Path clip = MakeClip(
        {.name = name, .options = video + std::string(" -c:a aac"), .frames = kFramesOfSteps, .audioChannels = 2});
    Host host;
    ASSERT_EQ(host.OpenPlayer(clip, "stravex=false out_point.mode=eof"), S_OK);
    ASSERT_EQ(host.player->SetRate(rate), S_OK);
    TakePacketRunsIntoTheDecoders();
    ASSERT_EQ(host.player->Play(), S_OK);
    std::vector<int> steps = Range(0, (kFramesOfSteps + rate - 1) / rate, rate);
    if (steps.back() != kFramesOfSteps - 1) steps.push_back(kFramesOfSteps - 1);
    EXPECT_EQ(NumbersOf(host.receiver.TakeToEnd()), steps) << host.receiver.Log();
    std::vector<int64_t> sent;
    for (const std::vector<int64_t>& run : TakePacketRunsIntoTheDecoders())
      sent.insert(sent.end(), run.begin(), run.end());
    std::ranges::sort(sent);
    EXPECT_TRUE(std::ranges::adjacent_find(sent) == sent.end()) << sent.size() << " packets for " << kFramesOfSteps;
  }
}

/// H.264 in groups of 30, with AAC or without sound.
Path KeysClip(bool sound) {
  return MakeClip({.name = sound ? "legacy_count_keys.mp4" : "legacy_count_keys_mute.mp4",
                   .options = sound ? "-c:v libx264 -g 30 -bf 2 -c:a aac" : "-c:v libx264 -g 30 -bf 2",
                   .frames = 75,
                   .audioChannels = sound ? 2 : 0});
}

// The sound of a long group costs no picture. A seek lands for the pictures, on the key picture before the frame; where
// its first packets tell that the sound filed before that picture, which a frame at or just after it needs for its
// decoder's lead-in, did not come with it, the seek reaches back for that sound before anything is decoded, and the
// pictures before the same key picture are passed over. So a still decodes the pictures up to its own that it decodes
// without sound, each once. Before, every seek went back by the decoder's lead-in, and a frame at a key picture had the
// group before it decoded too: 31 pictures up to frame 30, where 1 does without sound.
TEST(LegacyDecodedPictures, TheSoundOfALongGroupCostsNoPicture) {
  const Path withSound = KeysClip(true);
  const Path mute = KeysClip(false);
  /// The stamps of the pictures up to the frame's own that went into the decoder for the still at `index`, sorted.
  const auto stampsFor = [](const Path& clip, int index) {
    Host host;
    EXPECT_EQ(host.OpenPlayer(clip, "stravex=false"), S_OK);
    // Once a still has come, what its position decodes ahead goes in before the flush of the next one's seek.
    EXPECT_EQ(host.Still(SecondsOf(index == 0 ? 1 : 0)).result, S_OK);
    TakePacketRunsIntoTheDecoders();
    const Delivery still = host.Still(SecondsOf(index));
    EXPECT_EQ(still.Number(), index);
    const std::vector<std::vector<int64_t>> runs = TakePacketRunsIntoTheDecoders();
    std::vector<int64_t> stamps;
    for (size_t run = 1; run < runs.size(); ++run) stamps.insert(stamps.end(), runs[run].begin(), runs[run].end());
    std::ranges::sort(stamps);
    EXPECT_TRUE(std::ranges::adjacent_find(stamps) == stamps.end()) << "a picture decoded twice";
    // Stamps count in microseconds, and within a millisecond of the frame's start.
    const int64_t own = std::llround(SecondsOf(index) * 1e6) + 1000;
    stamps.erase(std::ranges::upper_bound(stamps, own), stamps.end());
    EXPECT_FALSE(stamps.empty()) << "the frame's own picture was not decoded";
    return stamps;
  };
  for (const int index : {30, 60, 47, 31, 62, 7, 74}) {
    SCOPED_TRACE(testing::Message() << "frame " << index);
    EXPECT_EQ(stampsFor(withSound, index), stampsFor(mute, index));
  }
}

// A step backwards decodes from the key picture before its frame to the frame's picture and the one after it, which
// ends it, and then drains the decoder: frame threads would hold both back until as many packets again had gone in.
// Each frame's pictures count from its group's key picture; past them, a step may send the picture after the frame,
// the two B pictures that are decoded after the P picture that follows them, and as many as the decoder may hold back
// (two, and one more to be safe). Before, reverse play of the clip sent 2,304 packets, 18 to 20 past each frame.
TEST(LegacyDecodedPictures, AStepBackwardsSendsNoPacketPastThePictureAfterItsFrame) {
  constexpr int kFramesOfKeys = 75;
  constexpr int kGroup = 30;
  constexpr int kPastTheFrame = 1 + 2 + 3;
  Host host;
  ASSERT_EQ(host.OpenPlayer(KeysClip(true), "stravex=false"), S_OK);
  ASSERT_EQ(host.player->SetRate(-1), S_OK);
  ASSERT_EQ(host.player->SetPosition(SecondsOf(kFramesOfKeys - 1), 0), S_OK);
  TakePacketRunsIntoTheDecoders();
  ASSERT_EQ(host.player->Play(), S_OK);
  EXPECT_EQ(NumbersOf(host.receiver.TakeToEnd()), Range(kFramesOfKeys - 1, kFramesOfKeys, -1)) << host.receiver.Log();
  size_t sent = 0;
  for (const std::vector<int64_t>& run : TakePacketRunsIntoTheDecoders()) sent += run.size();
  size_t needed = 0;
  for (int frame = 0; frame < kFramesOfKeys; ++frame) needed += frame % kGroup + 1 + kPastTheFrame;
  EXPECT_LE(sent, needed);
}

// A step backwards to one of the first frames of a group decodes from that group's key picture. Its seek goes back
// by the margin of reverse play's steps, which from the first frames of a group reaches into the group before: before,
// each such step decoded the whole group before too (at -1 on 60 frames in groups of 20, 807 packets where 767 do).
// Each run of packets after a flush is a step's, and begins with the key picture that it decodes from: a group's key
// picture begins as many runs as the group has frames that play shows.
TEST(LegacyDecodedPictures, AStepBackwardsToTheFirstFramesOfAGroupDecodesNothingOfTheGroupBefore) {
  constexpr int kFramesOfSteps = 60;
  constexpr int kGroup = 20;
  struct Case {
    const char* name;
    const char* video;
  };
  const Case clips[] = {{"legacy_steps_back.mp4", "-c:v libx264 -g 20 -bf 0"},
                        {"legacy_steps_back_b.mp4", "-c:v libx264 -g 20 -bf 3 -x264-params b-adapt=0"}};
  for (const auto& [name, video] : clips) {
    const Path clip = MakeClip(
        {.name = name, .options = video + std::string(" -c:a aac"), .frames = kFramesOfSteps, .audioChannels = 2});
    for (const int rate : {-1, -3}) {
      SCOPED_TRACE(testing::Message() << name << " at " << rate);
      Host host;
      ASSERT_EQ(host.OpenPlayer(clip, "stravex=false"), S_OK);
      ASSERT_EQ(host.player->SetRate(rate), S_OK);
      ASSERT_EQ(host.player->SetPosition(SecondsOf(kFramesOfSteps - 1), 0), S_OK);
      TakePacketRunsIntoTheDecoders();
      ASSERT_EQ(host.player->Play(), S_OK);
      const std::vector<int> frames = NumbersOf(host.receiver.TakeToEnd());
      std::vector<int> steps = Range(kFramesOfSteps - 1, (kFramesOfSteps + -rate - 1) / -rate, rate);
      if (steps.back() != 0) steps.push_back(0);
      ASSERT_EQ(frames, steps) << host.receiver.Log();
      std::map<int64_t, int> runsFrom;
      const std::vector<std::vector<int64_t>> runs = TakePacketRunsIntoTheDecoders();
      for (size_t run = 1; run < runs.size(); ++run) {
        if (!runs[run].empty()) ++runsFrom[runs[run].front()];
      }
      std::map<int64_t, int> stepsIn;
      for (const int frame : frames) ++stepsIn[std::llround(SecondsOf(frame / kGroup * kGroup) * 1e6)];
      EXPECT_EQ(runsFrom, stepsIn);
    }
  }
}

/// The stamps of the packets of pictures that go into the decoders for reverse play of `clip` at -1 from `seconds` to
/// its start, as a run for each seek. The second play is counted, from the end of the first, where no seek is on its
/// way.
std::vector<std::vector<int64_t>> PacketsForReversePlay(const Path& clip, double seconds, int frames) {
  Host host;
  EXPECT_EQ(host.OpenPlayer(clip, "stravex=false out_point.mode=eof"), S_OK);
  EXPECT_EQ(host.player->SetRate(-1), S_OK);
  std::vector<std::vector<int64_t>> runs;
  for (int play = 0; play < 2; ++play) {
    TakePacketRunsIntoTheDecoders();
    EXPECT_EQ(host.player->SetPosition(seconds, 0), S_OK);
    EXPECT_EQ(host.player->Play(), S_OK);
    EXPECT_EQ(NumbersOf(host.receiver.TakeToEnd()), Range(frames - 1, frames, -1)) << host.receiver.Log();
    runs = TakePacketRunsIntoTheDecoders();
    host.player->Stop();
  }
  return runs;
}

// Reverse play from beyond the end decodes its last picture as often as reverse play from the last frame does. Its
// seek goes for the time asked, and its first packets are looked at to the end of the file, which tells the last
// picture: that one shows, and the streams restart for it, so that the sound kept is its own, whatever length the file
// states. Before, the sound was kept from a while before the time asked, which lacked the last picture's: the seek was
// made again from further back, and the last group was decoded twice (in the clip of P pictures below, its 25
// packets). The runs are counted whole, the first among them: whether the decoder is flushed before a play's first
// seek or before the counting starts depends on when the play before it was stopped, so the first run may hold the
// packets of that seek or a packet of the play before, but never the last picture's, as the play before ended at the
// first frame.
TEST(LegacyDecodedPictures, ReversePlayFromBeyondTheEndDecodesItsLastPictureAsOftenAsFromTheLastFrame) {
  constexpr int kFramesOfP = 75;
  const Path clip = MakeClip({.name = "legacy_count_p.mp4",
                              .options = "-c:v libx264 -g 25 -bf 0 -c:a aac",
                              .frames = kFramesOfP,
                              .audioChannels = 2});
  const int64_t last = std::llround(SecondsOf(kFramesOfP - 1) * 1'000'000);
  const auto runsThroughTheLast = [&](const std::vector<std::vector<int64_t>>& runs) {
    return std::ranges::count_if(runs,
                                 [&](const std::vector<int64_t>& run) { return std::ranges::count(run, last) > 0; });
  };
  const auto fromTheLast = runsThroughTheLast(PacketsForReversePlay(clip, SecondsOf(kFramesOfP - 1), kFramesOfP));
  EXPECT_GT(fromTheLast, 0);
  for (const int beyond : {1, 25}) {
    SCOPED_TRACE(testing::Message() << beyond << " frames beyond the end");
    EXPECT_EQ(runsThroughTheLast(PacketsForReversePlay(clip, SecondsOf(kFramesOfP + beyond), kFramesOfP)), fromTheLast);
  }
}

// A frame in a hole between the stamps shows the picture before the hole, which starts well before the frame of the
// grid, and its sound is that picture's. The first packets after the seek tell how far back that sound lies, before
// anything is decoded: where pictures stand alone, from the picture that shows, which the first picture after the
// target tells; with long groups, from the key picture. So the frame decodes as many pictures up to the one that shows
// as it does without sound, each once. Before, ProRes with its sound in Matroska, whose seek drops the sound filed
// before the picture it lands on, was sought again once its pictures were decoded: 11 to 22 pictures up to the frame's
// own, where 1 does without sound, and the frame after a hole too. A seek that lands on a key picture after the frame,
// as one for the frames in the hole just before a key picture does in MP4, is made again from further back as soon as
// its first packets tell so: before, frames 30 and 31 had the 14 packets from that key picture on decoded, and then
// decoded again from the start, with or without sound.
TEST(LegacyDecodedPictures, TheSoundOfAFrameInAHoleBetweenTheStampsCostsNoPicture) {
  /// The stamps of the pictures up to the one that shows that went into the decoder for the still at `index`, sorted.
  const auto stampsFor = [](const Path& clip, int index, int shown) {
    Host host;
    EXPECT_EQ(host.OpenPlayer(clip, "stravex=false"), S_OK);
    EXPECT_EQ(host.Still(SecondsOf(index == 0 ? 1 : 0)).result, S_OK);
    TakePacketRunsIntoTheDecoders();
    EXPECT_EQ(host.Still(SecondsOf(index)).Number(), shown);
    const std::vector<std::vector<int64_t>> runs = TakePacketRunsIntoTheDecoders();
    std::vector<int64_t> stamps;
    for (size_t run = 1; run < runs.size(); ++run) stamps.insert(stamps.end(), runs[run].begin(), runs[run].end());
    std::ranges::sort(stamps);
    EXPECT_TRUE(std::ranges::adjacent_find(stamps) == stamps.end()) << "a picture decoded twice";
    // Stamps count in microseconds; Matroska's lie behind the pictures' starts by the sound's priming, some 21 ms,
    // which is less than three quarters of a frame.
    stamps.erase(std::ranges::upper_bound(stamps, std::llround(SecondsOf(shown) * 1e6) + 30'000), stamps.end());
    return stamps.size();
  };
  struct Case {
    const char* name;
    const char* video;
    const char* sound;
    const char* mute;
  };
  const Case cases[] = {{"count_hole.mkv", "-c:v prores", "-c:a pcm_s16le", "count_hole_prores_mute.mkv"},
                        {"count_hole.mp4", kHoleClipLongGroups, "-c:a aac -aac_pns 0", "count_hole_mute.mp4"},
                        {"count_hole_h264.mkv", kHoleClipLongGroups, "-c:a aac -aac_pns 0", "count_hole_mute.mkv"}};
  for (const auto& [name, video, sound, muteName] : cases) {
    const Path withSound = MakeClip(HoleClip(name, video, sound));
    const Path mute = MakeClip(HoleClip(muteName, video, ""));
    for (const auto& [index, shown] : kHoleClipShown) {
      SCOPED_TRACE(testing::Message() << name << ", frame " << index);
      EXPECT_EQ(stampsFor(withSound, index, shown), stampsFor(mute, index, shown));
    }
  }
}

// A still of DV decodes its own picture and no other, from one seek, raw or in an AVI whose one stream carries the
// frames whole. The sound of DV frames, stamped by its frame, lies where the counts of the frames before it end, so
// the checks after decoding judge the first block after a seek by where those counts place it, and the seek lands for
// the pictures, told the picture that shows by its first packets. Before, they judged that block by its stamp, which
// tells nothing where the frames hold more or fewer samples than their rate's share, and so the seek went back by the
// sound's margin and was made again for the picture before the target's: the first 10 of these stills decoded 202
// pictures up to their own, raw or in AVI, some from a second seek. The last frame, which no picture after it tells, is
// told by the end of the file: before, its seek was made again for its sound from a second further back, and it took 28
// pictures.
TEST(LegacyDecodedPictures, AStillOfDvDecodesItsOwnPictureAlone) {
  const Path rawDv =
      MakeClip({.name = "count_pal.dv", .frames = kFrames, .width = 720, .height = 576, .audioChannels = 2});
  const Path inAvi = MakeWithCommand(
      "count_pal_dv.avi", "cp " + Quote(rawDv.string()) + " pal.dv" + DvInAvi("pal.dv", "count_pal_dv.avi", false));
  for (const Path& clip : {rawDv, inAvi}) {
    Host host;
    ASSERT_EQ(host.OpenPlayer(clip, "stravex=false"), S_OK);
    ASSERT_EQ(host.Still(SecondsOf(0)).result, S_OK);
    for (const int index : {31, 7, 44, 18, 2, 26, 12, 38, 21, 47, kFrames - 1, kFrames - 2}) {
      SCOPED_TRACE(testing::Message() << clip.filename() << ", frame " << index);
      // What the position before decodes ahead goes in before the flush of this still's seek.
      TakePacketRunsIntoTheDecoders();
      EXPECT_EQ(host.Still(SecondsOf(index)).Number(), index);
      const std::vector<std::vector<int64_t>> runs = TakePacketRunsIntoTheDecoders();
      EXPECT_EQ(runs.size(), 2U) << "seeks: " << runs.size() - 1;
      // Stamps count in microseconds; what comes after the frame's own is decoded ahead.
      const int64_t own = std::llround(SecondsOf(index) * 1e6);
      std::vector<int64_t> upToOwn;
      for (size_t run = 1; run < runs.size(); ++run)
        std::ranges::copy_if(runs[run], std::back_inserter(upToOwn), [&](int64_t at) { return at <= own + 1000; });
      EXPECT_EQ(upToOwn, std::vector<int64_t>{own});
    }
  }
}

// The frames on their way from steps lack the pictures left out: play of every frame that follows goes on from the
// frame after the last step's, with none missing.
TEST(LegacyDecodedPictures, PlayOfEveryFrameAfterStepsMissesNoFrame) {
  Host host;
  ASSERT_EQ(host.OpenPlayer(StepsClip(), "stravex=false"), S_OK);
  ASSERT_EQ(host.player->SetRate(8), S_OK);
  ASSERT_EQ(host.player->Play(), S_OK);
  const std::vector<int> steps = NumbersOf(host.receiver.Take(3));
  ASSERT_EQ(steps, Range(0, 3, 8)) << host.receiver.Log();
  ASSERT_EQ(host.player->SetRate(1), S_OK);
  const std::vector<int> after = NumbersOf(host.receiver.Take(12));
  ASSERT_FALSE(after.empty());
  // The next step's frame may have been on its way into the receiver.
  const int first = after.front() == steps.back() + 8 ? after.front() : steps.back() + 1;
  EXPECT_EQ(after, Range(first, 12)) << host.receiver.Log();
}

/// Backwards, every picture is the one that a step's seek landed on, and waits for its sound as a still's does: given
/// up, the next one would be taken for a late landing, and the same picture again, near the start, for the start.
TEST_F(Legacy, ReversePlayWaitsForTheSoundOfEachPictureThatAStepLandsOn) {
  // An extra file's sound is read by a thread of its own, and so may come after the picture. The step to the first
  // picture reads it from its start, slowly: for longer than a mix in play waits, and less than two such waits. FFmpeg
  // reads a short way back from half a buffer before, so the step to the second picture may read from the file's
  // first byte instead; and the reading threads work ahead of what is delivered, so the slow read is set when play's
  // first picture comes.
  constexpr std::chrono::milliseconds kSlow{150};
  const Path sound = MakeClip({.name = "legacy_late_sound.wav", .frames = kFrames, .width = 0, .audioChannels = 2});
  std::istringstream positions(Ffprobe(sound, "-show_entries packet=pos"));
  uint64_t soundStart = 0;
  ASSERT_TRUE(positions >> soundStart);
  Open(SilentClip(), "external_audio='" + sound.string() + "'");
  std::optional<SlowRead> slow;
  host.receiver.onFrame = [&](const Delivery&) {
    if (!slow) slow.emplace(sound, 0, soundStart + 1, kSlow);
  };
  ASSERT_EQ(player.SetRate(-1), S_OK);
  ASSERT_EQ(player.SetPosition(SecondsOf(kFrames - 1), 0), S_OK);
  ASSERT_EQ(player.Play(), S_OK);
  EXPECT_EQ(NumbersOf(host.receiver.TakeToEnd()), Range(kFrames - 1, kFrames, -1)) << host.receiver.Log();
  EXPECT_TRUE(SlowRead::Happened());
}

TEST_F(Legacy, CutsSoundWithoutPicturesIntoBlocksOfTheirOwnTimeAndTimecode) {
  // FLAC's decoder runs on frame threads, each of which holds a block back until the end.
  const std::tuple<std::string, std::string, int> cases[] = {{"legacy_sound.wav", "", 20},
                                                             {"legacy_sound.wav", "audio_only.block_msec=40", 40},
                                                             {"legacy_sound.flac", "", 20}};
  for (const auto& [name, options, block] : cases) {
    SCOPED_TRACE(name + " " + options);
    const Path sound = MakeClip({.name = name, .frames = 10, .width = 0, .audioChannels = 2});
    Host each;
    ASSERT_EQ(each.OpenPlayer(sound, std::string("stravex=false ") + options), S_OK);
    ASSERT_EQ(each.player->Play(), S_OK);
    const std::vector<Delivery> frames = each.receiver.TakeToEnd();
    ASSERT_EQ(frames.size(), 400u / block);
    const int bytes = frames.front().Info().audioFormat.bitsPerSample / 8;
    // The default mode labels the same blocks alike.
    Host reader;
    ASSERT_EQ(reader.OpenReader(sound, options), S_OK);
    for (size_t i = 0; i < frames.size(); ++i) {
      const FrameTimeRecord record = frames[i].Record(), expected = reader.AtIndex(static_cast<int>(i)).Record();
      EXPECT_EQ(std::pair(record.start, record.stop), std::pair(expected.start, expected.stop)) << i;
      EXPECT_EQ(record.stop - record.start, block * kMillisecond) << i;
      EXPECT_EQ(record.timecode.frameIndex, static_cast<int32_t>(i));
      EXPECT_EQ(
          std::tuple(record.timecode.hours, record.timecode.minutes, record.timecode.seconds, record.timecode.frames),
          std::tuple(expected.timecode.hours, expected.timecode.minutes, expected.timecode.seconds,
                     expected.timecode.frames))
          << i;
      EXPECT_EQ(frames[i].Audio().size(), static_cast<size_t>(block) * 48 * 2 * bytes) << i;
    }
    EXPECT_TRUE(JoinedAudio(frames) == DecodeAudioWithFfmpeg(sound, bytes == 2 ? "s16le" : "s32le"));
  }
}

TEST_F(Legacy, PlaysBackwardsWhileTheHostAsksForItsState) {
  Open(SilentClip());
  ASSERT_EQ(player.SetRate(-1), S_OK);
  ASSERT_EQ(player.SetPosition(SecondsOf(40), 0), S_OK);
  std::atomic<bool> done = false;
  std::thread poller([&] {
    for (uint32_t state = 0; !done;) player.GetState(&state);
  });
  ASSERT_EQ(player.Play(), S_OK);
  const std::vector<int> numbers = Take(30);
  done = true;
  poller.join();
  EXPECT_EQ(numbers, Range(40, 30, -1));
}

TEST_F(Legacy, KeepsTheNameAndOptionsOfWhatIsOpen) {
  Open(SilentClip());
  EXPECT_EQ(player.SetFileName(u"other.mov", u"my_option=1"), kErrWrongState);
  Bstr name;
  ASSERT_EQ(player.GetFileName(name.Put()), S_OK);
  EXPECT_EQ(name.View(), Wide(SilentClip()));
  EXPECT_EQ(host.Get("my_option"), std::nullopt);
  ASSERT_EQ(player.Play(), S_OK);
  EXPECT_EQ(Take(2), Range(0, 2));

  ASSERT_EQ(host.packer->Close(), S_OK);
  EXPECT_EQ(player.SetFileName(u"other.mov", u"my_option=1"), S_OK);
  EXPECT_EQ(host.Get("my_option"), "1");
}

TEST_F(Legacy, ReadsGxfWhoseFieldClockIsStatedTwiceAsFast) {
  // GXF states its frame rate by a number, and FFmpeg counts fields at twice the rate it reads: 50 frames a second for
  // this 25 frames-a-second file gives a clock of 100 fields a second.
  const Path written = MakeClip({.name = "legacy.gxf", .options = "-c:v mpeg2video -g 1", .width = 720, .height = 576});
  Bytes bytes = ReadBytes(written);
  const Bytes rateTag = {0x50, 0x04, 0x00, 0x00, 0x00, 0x06};
  int patched = 0;
  for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), rateTag.begin(), rateTag.end())) != bytes.end();) {
    at[5] = 0x03;
    ++patched;
  }
  ASSERT_GT(patched, 0);
  const ScratchDir folder;
  const Path doubled = folder.Write("doubled.gxf", bytes);
  ASSERT_EQ(Ffprobe(doubled, "-select_streams v:0 -show_entries stream=time_base"), "1/100");

  Open(doubled);
  double seconds = 0;
  ASSERT_EQ(player.GetDuration(nullptr, nullptr, &seconds), S_OK);
  EXPECT_NEAR(seconds, 1.0, 0.05);
  ASSERT_EQ(player.SetPosition(SecondsOf(15), 0), S_OK);
  ASSERT_EQ(player.Play(), S_OK);
  EXPECT_EQ(Take(3), Range(15, 3));
}

TEST_F(Legacy, PlaysEachFramesSoundBackwardsAtMinusOne) {
  Open(SmallClip());
  ASSERT_EQ(player.SetRate(-1), S_OK);
  ASSERT_EQ(player.SetPosition(SecondsOf(20), 0), S_OK);
  ASSERT_EQ(player.Play(), S_OK);
  const std::vector<Delivery> frames = host.receiver.Take(3);
  ASSERT_EQ(NumbersOf(frames), Range(20, 3, -1));
  const Bytes source = DecodeAudioWithFfmpeg(SmallClip());
  constexpr size_t kSamples = 48000 / 25;
  for (const Delivery& frame : frames) {
    const Bytes audio = frame.Audio();
    ASSERT_EQ(audio.size(), kSamples * 4);
    const size_t first = size_t(frame.Number()) * kSamples;
    for (size_t i = 0; i < kSamples; ++i) {
      ASSERT_EQ(SampleOf<int32_t>(audio, i, 1, 0), SampleOf<int32_t>(source, first + kSamples - 1 - i, 1, 0))
          << frame.Number() << " " << i;
    }
  }
}

TEST_F(Legacy, PositionsPausedPlayingAndFromInsideTheCallbackWithNothingOfTheOldPlace) {
  Open(SilentClip());
  ASSERT_EQ(player.SetPosition(SecondsOf(10), 0), S_OK);
  ASSERT_EQ(player.Play(), S_OK);
  EXPECT_EQ(Take(2), Range(10, 2));
  ASSERT_EQ(player.SetPosition(SecondsOf(30), 0), S_OK);
  EXPECT_EQ(Take(2), Range(30, 2));
  EXPECT_TRUE(NothingStaleBefore(host.receiver.Log(), 30)) << host.receiver.Log();

  host.receiver.onFrame = [&](const Delivery& frame) {
    if (frame.Number() == 32) player.SetPosition(SecondsOf(5), 0);
  };
  EXPECT_EQ(Take(3), (std::vector{32, 5, 6}));
  EXPECT_TRUE(NothingStaleBefore(host.receiver.Log(), 5)) << host.receiver.Log();
  host.receiver.onFrame = nullptr;

  ASSERT_EQ(player.Stop(), S_OK);
  host.receiver.Take(0);
  ASSERT_EQ(player.Play(), S_OK);
  EXPECT_EQ(Take(2), Range(7, 2));
}

// A seek made as the last frame comes crosses the end of play on its way to the receiver: the end arrives before the
// seek's flush or not at all, and the new position plays. Where they could cross the other way, a round lost the race
// only now and then, so the test runs many.
TEST_F(Legacy, AnEndThatASeekCrossesIsNeverTakenForTheNewPositions) {
  constexpr int kFrom = kFrames - 4;
  constexpr int kRounds = 2000;
  Open(SilentClip());
  ASSERT_EQ(player.SetPosition(SecondsOf(kFrom), 0), S_OK);
  ASSERT_EQ(player.Play(), S_OK);
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (Take(4) != Range(kFrom, 4)) ++lost;
    ASSERT_EQ(player.SetPosition(SecondsOf(kFrom), 0), S_OK);
  }
  EXPECT_EQ(lost, 0) << "rounds that lost their frames, of " << kRounds;
  // No end comes between the notices of a flush and the first frame after them.
  std::istringstream words(host.receiver.Log());
  int staleEnds = 0;
  for (std::string word, before; words >> word; before = word)
    staleEnds += word == "end" && (before == "[" || before == "]");
  EXPECT_EQ(staleEnds, 0);
}

// The test passes either way once it cannot deadlock.
TEST_F(Legacy, ClosesWhileTheReceiverPositionsFromInsideItsCallback) {
  Open(SilentClip());
  const std::future<void> entered = PositionFromTheFirstCallback(20);
  ASSERT_EQ(player.Play(), S_OK);
  auto taken = std::async([&] { return Take(1); });
  entered.wait();
  EXPECT_EQ(host.packer->Close(), S_OK);
  taken.get();
}

// The host positions while the receiver positions from inside its callback, each waiting for the other's call: the
// host's flush waited for good for the frame in the callback, which waited for the host's seek.
TEST_F(Legacy, PositionsFromInsideTheCallbackWhileTheHostPositionsToo) {
  Open(SilentClip());
  const std::future<void> entered = PositionFromTheFirstCallback(20);
  ASSERT_EQ(player.Play(), S_OK);
  auto taken = std::async([&] { return Take(2); });
  entered.wait();
  EXPECT_EQ(player.SetPosition(SecondsOf(30), 0), S_OK);
  // The callback's seek comes last, and its thread delivers the pictures.
  EXPECT_EQ(taken.get(), (std::vector{0, 20})) << host.receiver.Log();
  EXPECT_TRUE(NothingStaleBefore(host.receiver.Log(), 20)) << host.receiver.Log();
}

TEST_F(Legacy, GivesTheFrameAskedForAgainAndAgain) {
  ASSERT_EQ(player.SetFileName(Wide(SilentClip()).c_str(), u"stravex=false frameget_maxtime=20000"), S_OK);
  for (const int frame : {12, 40, 3, 3, 0}) EXPECT_EQ(host.Still(SecondsOf(frame)).Number(), frame);
}

TEST_F(Legacy, LaysAnExtraAudioFileAtItsOffsetBesideTheMainSound) {
  constexpr int kClickSample = 24'000;
  const Path extra =
      MakeWithFfmpeg("legacy_click.mp3", "-f lavfi -i 'aevalsrc=if(eq(n\\," + std::to_string(kClickSample) +
                                             ")\\,0.9\\,0):s=48000:d=2' -ac 2 -c:a libmp3lame -b:a 192k");
  Open(SmallClip(), "external_audio='" + extra.string() + "' external_audio_offset=0.25");
  ASSERT_EQ(player.Play(), S_OK);
  const std::vector<Delivery> frames = host.receiver.Take(kFrames);
  ASSERT_EQ(NumbersOf(frames), Range(0, kFrames));
  const AudioFormatDesc format = frames[0].Info().audioFormat;
  EXPECT_EQ(format.channels, 4);
  EXPECT_EQ(format.bitsPerSample, 32);
  EXPECT_EQ(format.trackMask, 0b1010u);

  const Bytes mixed = JoinedAudio(frames);
  const Bytes source = DecodeAudioWithFfmpeg(SmallClip());
  const size_t samples = source.size() / 4;
  ASSERT_EQ(mixed.size(), samples * 16);
  size_t loudest = 0;
  int32_t peak = 0;
  for (size_t i = 0; i < samples; ++i) {
    for (int channel = 0; channel < 2; ++channel) {
      ASSERT_EQ(SampleOf<int32_t>(mixed, i, 4, channel), SampleOf<int16_t>(source, i, 2, channel) * 65536) << i;
    }
    if (const int32_t level = std::abs(SampleOf<int32_t>(mixed, i, 4, 2)); level > peak) peak = level, loudest = i;
  }
  EXPECT_GT(peak, 1 << 29);
  // The offset is where the extra file starts to be read.
  EXPECT_NEAR(double(loudest), kClickSample - 0.25 * 48000, 256);
}

TEST_F(Legacy, PairsTheRightEyeBesideTheLeftOneExactly) {
  constexpr int kPaired = 10;
  const Path rightEye = MakeClip({.name = "legacy_right.mov",
                                  .options = "-c:v rawvideo -pix_fmt uyvy422",
                                  .frames = kFrames,
                                  .width = 64,
                                  .height = 48,
                                  .firstNumber = 500});
  for (const Path& left : {SmallClip(), SilentClip()}) {
    Host each;
    ASSERT_EQ(each.OpenPlayer(left, "right_eye_video='" + rightEye.string() + "'"), S_OK);
    ASSERT_EQ(each.player->Play(), S_OK);
    const std::vector<Delivery> frames = each.receiver.Take(kPaired);
    ASSERT_EQ(frames.size(), size_t{kPaired});
    const Bytes leftPictures = DecodeVideoWithFfmpeg(left, "uyvy422");
    const Bytes rightPictures = DecodeVideoWithFfmpeg(rightEye, "uyvy422");
    constexpr size_t kRow = 64 * 2;
    constexpr size_t kPicture = kRow * 48;
    for (int i = 0; i < kPaired; ++i) {
      const FrameInfo info = frames[i].Info();
      ASSERT_EQ(info.videoFormat.width, 128) << left;
      ASSERT_EQ(info.videoFormat.rowBytes, int32_t{2 * kRow});
      for (size_t y = 0; y < 48; ++y) {
        const uint8_t* row = info.video + y * 2 * kRow;
        ASSERT_TRUE(std::equal(row, row + kRow, leftPictures.begin() + i * kPicture + y * kRow)) << i << " " << y;
        ASSERT_TRUE(std::equal(row + kRow, row + 2 * kRow, rightPictures.begin() + i * kPicture + y * kRow))
            << i << " " << y;
      }
    }
  }
}

TEST(LegacyTimecode, CountsFromTheSourcesStartTimecodeOrTheOptionAsTheNormalModeDoes) {
  const Path clip = MakeClip({.name = "legacy_timecode.mp4",
                              .options = "-c:v libx264 -preset ultrafast -g 5 -timecode 10:00:00:00",
                              .frames = 30,
                              .width = 64,
                              .height = 48});
  const struct {
    std::string options;
    std::tuple<uint32_t, uint32_t, uint32_t, uint32_t> last;
    uint32_t origin;
  } cases[] = {
      {"", {10, 0, 1, 4}, kTimecodeFromSource},
      {"start_timecode=01:02:03:04", {1, 2, 4, 8}, kTimecodeFromOption},
  };
  for (const auto& [options, last, origin] : cases) {
    for (const std::string mode : {"", "stravex=false "}) {
      SCOPED_TRACE(mode + options);
      Host host;
      ASSERT_EQ(host.OpenPlayer(clip, mode + "out_point.mode=eof " + options), S_OK);
      ASSERT_EQ(host.player->Play(), S_OK);
      const std::vector<Delivery> frames = host.receiver.TakeToEnd();
      ASSERT_EQ(frames.size(), 30u);
      const TimecodeRecord timecode = frames.back().Record().timecode;
      EXPECT_EQ(std::tie(timecode.hours, timecode.minutes, timecode.seconds, timecode.frames), last);
      EXPECT_EQ(timecode.flags & (kTimecodeFromSource | kTimecodeFromOption), origin);
    }
  }
}

TEST_F(Legacy, DecodesLongGroupsAsFfmpegDoesAndCarriesTheirTimecode) {
  struct Case {
    ClipRecipe recipe;
    std::string options;
  };
  const Case cases[] = {
      {{.name = "legacy_long_gop_tc.ts",
        .options =
            "-c:v mpeg2video -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -gop_timecode 01:00:59:20 -c:a aac",
        .frames = 30,
        .width = 64,
        .height = 48,
        .audioChannels = 2},
       "mpeg_timecode=1"},
      {{.name = "legacy_silent_gop.mov", .options = "-c:v mpeg2video -g 5", .frames = 12, .width = 64, .height = 48},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipe.name);
    const Path clip = MakeClip(c.recipe);
    Host each;
    ASSERT_EQ(each.OpenPlayer(clip, "stravex=false " + c.options), S_OK);
    ASSERT_EQ(each.player->Play(), S_OK);
    const std::vector<Delivery> frames = each.receiver.Take(c.recipe.frames);
    ASSERT_EQ(NumbersOf(frames), Range(0, c.recipe.frames));

    // The source planes: 4:2:0 chroma is repeated, so only the luma is compared.
    const Bytes planes = DecodeVideoWithFfmpeg(clip, "yuv420p");
    const size_t size = size_t(c.recipe.width) * c.recipe.height;
    for (size_t n = 0; n < frames.size(); ++n) {
      const Bytes picture = LumaOf(*frames[n].frame);
      ASSERT_EQ(picture.size(), size);
      const auto luma = planes.begin() + n * size * 3 / 2;
      ASSERT_TRUE(std::equal(picture.begin(), picture.end(), luma, luma + size)) << n;
    }
    if (!c.options.empty()) {
      const TimecodeRecord first = frames[0].Record().timecode;
      EXPECT_EQ(std::tie(first.hours, first.minutes, first.seconds, first.frames), std::tuple(1u, 0u, 59u, 20u));
      const TimecodeRecord last = frames.back().Record().timecode;
      EXPECT_EQ(std::tie(last.hours, last.minutes, last.seconds, last.frames), std::tuple(1u, 1u, 0u, 24u));

      // ffmpeg's samples start with the audio stream, which may start before the pictures.
      const auto startOf = [&](const std::string& stream) {
        return std::stod(Ffprobe(clip, "-select_streams " + stream + " -show_entries stream=start_time"));
      };
      const auto lead = static_cast<int64_t>(std::lround((startOf("v") - startOf("a")) * 48000));
      const Bytes expected = DecodeAudioWithFfmpeg(clip, "s32le");
      const Bytes got = JoinedAudio(frames);
      EXPECT_EQ(frames[0].Info().audioFormat.bitsPerSample, 32);
      ASSERT_GE(got.size(), expected.size() * 9 / 10);
      int64_t worst = 0;
      for (size_t i = 0; (i + lead) * 8 + 8 <= expected.size() && i * 8 + 8 <= got.size(); ++i) {
        for (size_t channel = 0; channel < 2; ++channel) {
          int32_t a, b;
          std::memcpy(&a, &got[i * 8 + channel * 4], 4);
          std::memcpy(&b, &expected[(i + lead) * 8 + channel * 4], 4);
          worst = std::max(worst, std::abs(int64_t{a} - b));
        }
      }
      EXPECT_LE(worst, 1);
    }
  }
}

TEST_F(Legacy, FollowsARecordingAsItGrowsAndFindsFramesInItsLongGroups) {
  constexpr int kRecorded = 300;
  // One group of all pictures, with sound between them: the key frame lies far more than 256 entries back.
  const Path clip = MakeClip({.name = "legacy_recording.mp4",
                              .options = "-c:v libx264 -g 300 -c:a aac",
                              .frames = kRecorded,
                              .width = 64,
                              .height = 48,
                              .audioChannels = 1});
  ScratchDir scratch;
  Recording recording(clip, scratch / "rec.mp4");
  const size_t packets = recording.packets.size();
  // A player that catches up with its writer ends its input after a third of a second without news, as at the end of
  // the file. So the host takes no picture that lies less than this far before what has been written, which is well
  // beyond what the player reads and decodes ahead of what it has delivered (80 to 90 pictures here): it never reaches
  // that end, however late the writer is, and the pictures after the first third are all read after the open.
  constexpr int kAheadOfHost = 150;
  const auto picturesIn = [&](size_t written) {
    // ffmpeg writes the pictures as stream 0.
    return static_cast<int>(std::count_if(recording.packets.begin(), recording.packets.begin() + written,
                                          [](const RecordedPacket& packet) { return packet.stream == 0; }));
  };
  size_t written = packets / 3;
  recording.Write(written);
  Open(scratch / "rec.mp4");
  ASSERT_EQ(player.Play(), S_OK);
  std::vector<int> played;
  while (written < packets) {
    const int wanted = picturesIn(written) - kAheadOfHost;
    for (const int number : Take(std::max<int>(wanted - static_cast<int>(played.size()), 0))) played.push_back(number);
    ASSERT_GE(played.size(), static_cast<size_t>(std::max(wanted, 0))) << "the player stopped at " << played.size();
    const size_t more = std::min<size_t>(20, packets - written);
    recording.Write(more);
    written += more;
  }
  recording.Finish();
  for (const int number : Take(kRecorded - played.size())) played.push_back(number);
  EXPECT_EQ(played, Range(0, kRecorded));

  for (const int target : {290, 3, 260, 150}) {
    ASSERT_EQ(player.SetPosition(SecondsOf(target), 0), S_OK);
    EXPECT_EQ(Take(1), std::vector{target});
    EXPECT_TRUE(NothingStaleBefore(host.receiver.Log(), target)) << host.receiver.Log();
  }
}

/// Pictures off the grid of the rate: a still at 10%, 50% and 90% of a picture's own interval, asked for in a random
/// order, is that picture, with that start and stop.
void ExpectEveryPictureOverItsOwnInterval(const Path& clip, const std::string& options = "") {
  // Rounded stamps and a decoder's idea of the last picture's length allow this much.
  constexpr Time kTolerance = 2 * kMillisecond + 1;
  const std::vector<Shown> shown = ShownByFfmpeg(clip);
  std::vector<size_t> order(shown.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::shuffle(order, std::mt19937(7));
  // Each clip repeats its pattern of lengths well within this many pictures.
  order.resize(std::min<size_t>(order.size(), 90));

  Host host;
  ASSERT_EQ(host.OpenPlayer(clip, "stravex=false frameget_maxtime=20000 " + options), S_OK);
  int wrong = 0;
  for (const size_t index : order) {
    const Shown& wanted = shown[index];
    for (const double fraction : {0.1, 0.5, 0.9}) {
      const Time time = wanted.start + static_cast<Time>(fraction * static_cast<double>(wanted.stop - wanted.start));
      const Delivery still = host.Still(static_cast<double>(time) / kSecond);
      const FrameTimeRecord record = still.Record();
      if (still.result == S_OK && still.Number() == wanted.number &&
          std::abs(record.start - wanted.start) <= kTolerance && std::abs(record.stop - wanted.stop) <= kTolerance) {
        continue;
      }
      if (++wrong <= 5) {
        ADD_FAILURE() << "at " << time << " wanted picture " << wanted.number << " from " << wanted.start << " to "
                      << wanted.stop << ", got " << still.Number() << " from " << record.start << " to " << record.stop;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "wrong of " << 3 * order.size();
}

class LegacyTimeLine : public testing::TestWithParam<TimeLineClip> {};

TEST_P(LegacyTimeLine, EveryPictureShowsOverItsOwnInterval) { ExpectEveryPictureOverItsOwnInterval(GetParam().make()); }

/// A seek by time that FFmpeg cannot make, as near the end of GStreamer's transport stream, leaves the input seeking by
/// bytes, and the pictures it finds there keep their own stamps.
TEST(LegacyTimeSeek, AFailedSeekByTimeKeepsThePicturesOwnTimes) {
  const auto gstreamer = std::ranges::find_if(
      TimeLineClips(), [](const TimeLineClip& clip) { return std::string_view(clip.name) == "gst_pulldown_ts"; });
  ASSERT_NE(gstreamer, TimeLineClips().end());
  ExpectEveryPictureOverItsOwnInterval(gstreamer->make(), "bytes_seek=0");
}

/// H.264 and HEVC without a container stamp no picture, and no seek by time or by bytes finds one by its time: each
/// still is read from the start, or from a place where the open counted the pictures before it.
TEST(LegacyTimeSeek, PicturesOfABareStreamThatStampsNoneAreCountedFromTheStart) {
  const std::pair<const char*, const char*> kStreams[] = {
      {"legacy_bare.h264", "-c:v libx264 -g 12 -bf 2 -f h264"},
      {"legacy_bare.hevc", "-c:v libx265 -x265-params log-level=error -g 12 -bf 2 -f hevc"},
  };
  for (const auto& [name, codec] : kStreams) {
    SCOPED_TRACE(name);
    ExpectEveryPictureOverItsOwnInterval(
        MakeWithFfmpeg(name, "-f lavfi -i " + Quote(NumberedVideoSource(160, 96, "25")) + " -frames:v 60 " + codec));
  }
}

/// The rate that the older mode publishes is the reader's, and that of the grid where the pictures keep to the frames
/// of one; its length holds as many of those frames as the pictures fill.
void ExpectTheRateThatThePicturesFill(Host& host, const Path& clip, const std::vector<Shown>& shown, double seconds) {
  constexpr Time kTolerance = kTimeLineTolerance;
  VideoFormatDesc video;
  ASSERT_EQ(host.packer->GetFormat(&video, nullptr), S_OK);
  ASSERT_GT(video.rate, 0);
  Host reader;
  ASSERT_EQ(reader.OpenReader(clip), S_OK);
  FormatDescriptor format;
  ASSERT_EQ(reader.reader->GetFormat(&format), S_OK);
  EXPECT_NEAR(video.rate, format.video.rate, kSameRate) << "where the reader publishes its rate";
  if (const std::optional<double> grid = GridRateOf(shown)) {
    EXPECT_NEAR(video.rate, *grid, kSameRate) << "where the pictures keep to the frames of a rate";
  }
  const auto slots = [&](Time end) { return std::ceil(static_cast<double>(end - kTolerance) * video.rate / kSecond); };
  EXPECT_EQ(slots(SecondsToTime(seconds)), slots(shown.back().stop)) << "frames at " << video.rate << " a second";
}

/// Played from the start, and backwards from the end, each picture comes once, in the order that it shows, with its
/// own start and stop; and the length is where the last one stops.
TEST_P(LegacyTimeLine, PlayPushesEveryPictureOnceWithItsOwnTimesBothWays) {
  constexpr Time kTolerance = kTimeLineTolerance;
  const Path clip = GetParam().make();
  const std::vector<Shown> shown = ShownByFfmpeg(clip);
  for (const double rate : {1.0, -1.0}) {
    SCOPED_TRACE(testing::Message() << "rate " << rate);
    Host host;
    ASSERT_EQ(host.OpenPlayer(clip, "stravex=false"), S_OK);
    double seconds = 0;
    EXPECT_EQ(host.player->GetDuration(nullptr, nullptr, &seconds), S_OK);
    EXPECT_LE(std::abs(SecondsToTime(seconds) - shown.back().stop), kTolerance) << seconds << " s";
    if (rate > 0) ExpectTheRateThatThePicturesFill(host, clip, shown, seconds);
    host.player->SetRate(rate);
    ASSERT_EQ(host.player->Play(), S_OK);
    std::vector<Delivery> frames = host.receiver.TakeToEnd();
    if (rate < 0) std::ranges::reverse(frames);
    EXPECT_EQ(frames.size(), shown.size());
    int wrong = 0;
    for (size_t i = 0; i < std::min(frames.size(), shown.size()); ++i) {
      const FrameTimeRecord record = frames[i].Record();
      if (frames[i].Number() == shown[i].number && std::abs(record.start - shown[i].start) <= kTolerance &&
          std::abs(record.stop - shown[i].stop) <= kTolerance) {
        continue;
      }
      if (++wrong <= 5) {
        ADD_FAILURE() << "picture " << frames[i].Number() << " from " << record.start << " to " << record.stop
                      << " where FFmpeg shows " << shown[i].number << " from " << shown[i].start << " to "
                      << shown[i].stop;
      }
    }
    EXPECT_EQ(wrong, 0) << "wrong of " << frames.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, LegacyTimeLine, testing::ValuesIn(TimeLineClipsForThisBuild()),
                         [](const auto& test) { return std::string(test.param.name); });

/// Clips whose frames last no whole number of 100 ns: 29.97, 23.976 and 59.94 frames a second, where AVI's and MXF's
/// stamps tick by the frame and MP4's by a fraction of it.
struct FractionalRateClip {
  const char* name;
  ClipRecipe recipe;
  const char* options = "";
};

void PrintTo(const FractionalRateClip& clip, std::ostream* out) { *out << clip.name; }

const FractionalRateClip kFractionalRateClips[] = {
    {"ntsc_avi",
     {.name = "legacy_still_ntsc.avi", .options = "-c:v libx264 -g 10 -c:a pcm_s16le", .rate = "30000/1001"}},
    {"ntsc_mxf",
     {.name = "legacy_still_ntsc.mxf", .options = "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le", .rate = "30000/1001"}},
    {"ntsc_mp4", {.name = "legacy_still_ntsc.mp4", .options = "-c:v libx264 -g 10 -c:a aac", .rate = "30000/1001"}},
    {"ntsc_mxf_ffmpeg",
     {.name = "legacy_still_ntsc.mxf", .options = "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le", .rate = "30000/1001"},
     "mxf.force_ffmpeg=true"},
    {"film_avi",
     {.name = "legacy_still_film.avi", .options = "-c:v libx264 -g 10 -c:a pcm_s16le", .rate = "24000/1001"}},
    {"film_mxf",
     {.name = "legacy_still_film.mxf", .options = "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le", .rate = "24000/1001"}},
    {"film_mp4", {.name = "legacy_still_film.mp4", .options = "-c:v libx264 -g 10 -c:a aac", .rate = "24000/1001"}},
    {"p5994_mxf",
     {.name = "legacy_still_p5994.mxf", .options = "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le", .rate = "60000/1001"}},
    {"p5994_avi",
     {.name = "legacy_still_p5994.avi", .options = "-c:v libx264 -g 10 -c:a pcm_s16le", .rate = "60000/1001"}},
    {"p5994_mp4", {.name = "legacy_still_p5994.mp4", .options = "-c:v libx264 -g 10 -c:a aac", .rate = "60000/1001"}},
};

class LegacyFractionalRate : public testing::TestWithParam<FractionalRateClip> {};

/// A still asked for at a picture's start, or 10%, 50% or 90% into it, is that picture with its own start, whether the
/// stills go forwards, backwards or at random.
TEST_P(LegacyFractionalRate, AStillAtAPicturesStartOrWithinItIsThatPictureWithItsOwnStart) {
  ClipRecipe recipe = GetParam().recipe;
  recipe.frames = kFrames;
  recipe.width = 64;
  recipe.height = 48;
  recipe.audioChannels = 2;
  const Path clip = MakeClip(recipe);
  const std::vector<Shown> shown = ShownByFfmpeg(clip);
  ASSERT_EQ(shown.size(), size_t{kFrames});

  struct Asked {
    size_t picture;
    double fraction;
  };
  std::vector<Asked> forwards;
  for (size_t picture = 0; picture < shown.size(); ++picture) {
    for (const double fraction : {0.0, 0.1, 0.5, 0.9}) forwards.push_back({picture, fraction});
  }
  std::vector<Asked> backwards(forwards.rbegin(), forwards.rend());
  std::vector<Asked> scattered = forwards;
  std::ranges::shuffle(scattered, std::mt19937(7));
  const std::pair<const char*, const std::vector<Asked>&> orders[] = {
      {"forwards", forwards}, {"backwards", backwards}, {"at random", scattered}};
  for (const auto& [order, asks] : orders) {
    SCOPED_TRACE(order);
    Host host;
    ASSERT_EQ(host.OpenPlayer(clip, std::string("stravex=false frameget_maxtime=20000 ") + GetParam().options), S_OK);
    int wrong = 0;
    for (const auto& [picture, fraction] : asks) {
      const Shown& wanted = shown[picture];
      const Time time = wanted.start + std::llround(fraction * static_cast<double>(wanted.stop - wanted.start));
      const Delivery still = host.Still(static_cast<double>(time) / kSecond);
      if (still.result == S_OK && still.Number() == wanted.number && still.Record().start == wanted.start) continue;
      if (++wrong <= 5) {
        ADD_FAILURE() << "at " << time << " (" << fraction * 100 << "% into picture " << wanted.number << " from "
                      << wanted.start << "), got " << still.Number() << " from " << still.Record().start;
      }
    }
    EXPECT_EQ(wrong, 0) << "wrong of " << asks.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, LegacyFractionalRate, testing::ValuesIn(kFractionalRateClips),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(LegacyCutFile, PlaysItsPicturesWithTheirOwnTimesBothWays) {
  // The picture that a cut file ends inside is no picture; FFmpeg's stamps are those of the pictures it holds.
  constexpr Time kTolerance = kMillisecond;
  const auto cut = std::ranges::find_if(
      TimeLineClips(), [](const TimeLineClip& clip) { return std::string_view(clip.name) == "cut_mxf"; });
  ASSERT_NE(cut, TimeLineClips().end());
  const Path clip = cut->make();
  const std::vector<Shown> shown = ShownByFfmpeg(clip);
  const auto play = [&](double rate) {
    Host host;
    EXPECT_EQ(host.OpenPlayer(clip, "stravex=false"), S_OK);
    host.player->SetRate(rate);
    // Backwards from beyond the end, as a host that plays a recording backwards from what its header promised.
    if (rate < 0) host.player->SetPosition(10, 0);
    EXPECT_EQ(host.player->Play(), S_OK);
    std::vector<Shown> played;
    for (const Delivery& frame : host.receiver.TakeToEnd()) {
      played.push_back({frame.Number(), frame.Record().start, frame.Record().stop});
    }
    return played;
  };
  std::vector<Shown> backwards = play(-1);
  std::ranges::reverse(backwards);
  for (const auto& [route, played] : {std::pair{"forwards", play(1)}, std::pair{"backwards", backwards}}) {
    SCOPED_TRACE(route);
    ASSERT_EQ(played.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(played[i].number, shown[i].number) << i;
      EXPECT_LE(std::abs(played[i].start - shown[i].start), kTolerance) << i;
      EXPECT_LE(std::abs(played[i].stop - shown[i].stop), kTolerance) << i;
    }
  }
}

/// The sound that FFmpeg's decode of the clip from its start lays at `at` (100 ns on the time line of the pictures,
/// whose first starts at 0), matched against a block: whether it lies there, give or take a sample, with every sample
/// within a step of 16-bit sound. Beyond the end of the decoded sound the block is not compared; an empty one is wrong.
bool SoundLiesAt(const Bytes& block, Time at, const Bytes& reference, double lead, const AudioFormatDesc& format) {
  const size_t bytes = format.bitsPerSample / 8;
  const size_t frame = bytes * format.channels;
  if (frame == 0 || block.size() < frame) return false;
  const auto sample = [&](const Bytes& from, size_t i) -> int64_t {
    if (bytes == 2) return SampleOf<int16_t>(from, i, 1, 0);
    return SampleOf<int32_t>(from, i, 1, 0);
  };
  const int64_t step = bytes == 2 ? 1 : 1 << 16;
  const auto first = static_cast<int64_t>(std::llround((static_cast<double>(at) / kSecond + lead) * format.sampleRate));
  for (const int64_t shift : {0, -1, 1}) {
    const int64_t start = first + shift;
    if (start < 0) continue;
    const size_t count =
        std::min(block.size() / frame, reference.size() / frame - std::min<size_t>(start, reference.size() / frame));
    bool same = true;
    for (size_t i = 0; same && i < count * format.channels; ++i) {
      same = std::abs(sample(block, i) - sample(reference, start * format.channels + i)) <= step;
    }
    if (same) return true;
  }
  return false;
}

TEST(LegacyTimeLineSound, EachPictureCarriesTheSoundThatLiesAtItsOwnStart) {
  // Played from the start, and for PCM also as stills by time, which seek. Without the index that went with its
  // footer, FFmpeg stamps the first picture of the cut MXF file a frame late, as if it were decoded a frame before it
  // shows; it shows with the sound of its own content package, as in the whole file.
  struct Case {
    std::string_view name;
    bool stills = false;
    std::optional<double> lead;  ///< Of the pictures before the sound, where FFmpeg's stamps do not tell it.
  };
  const Case cases[] = {
      {"mpeg4_avi_mp3"}, {"pulldown_program_stream"}, {"pulldown_with_b_pictures"}, {"cut_mxf", true, 0}};
  for (const auto& [name, stills, knownLead] : cases) {
    SCOPED_TRACE(name);
    const auto found =
        std::ranges::find_if(TimeLineClips(), [&](const TimeLineClip& clip) { return clip.name == name; });
    ASSERT_NE(found, TimeLineClips().end());
    const Path clip = found->make();
    // FFmpeg's sound starts with the sound stream, its pictures with the first picture that it shows.
    const auto firstStamp = [&](const std::string& stream) {
      const std::string stamps = Ffprobe(clip, "-fflags +discardcorrupt -select_streams " + stream +
                                                   " -show_entries frame=best_effort_timestamp_time");
      return std::stod(stamps.substr(0, stamps.find('\n')));
    };
    const double lead = knownLead.value_or(firstStamp("v:0") - firstStamp("a:0"));
    const std::vector<Shown> shown = ShownByFfmpeg(clip);

    Host host;
    ASSERT_EQ(host.OpenPlayer(clip, "stravex=false frameget_maxtime=20000"), S_OK);
    std::vector<Delivery> frames;
    if (stills) {
      for (size_t i = 0; i < shown.size(); ++i) {
        const Shown& wanted = shown[i * 7 % shown.size()];
        frames.push_back(host.Still(static_cast<double>(wanted.start + wanted.stop) / 2 / kSecond));
      }
    } else {
      ASSERT_EQ(host.player->Play(), S_OK);
      frames = host.receiver.TakeToEnd();
      ASSERT_EQ(frames.size(), shown.size());
    }
    const AudioFormatDesc format = frames.at(0).Info().audioFormat;
    const Bytes reference = DecodeAudioWithFfmpeg(clip, format.bitsPerSample == 16 ? "s16le" : "s32le");
    int wrong = 0;
    for (const Delivery& frame : frames) {
      if (SoundLiesAt(frame.Audio(), frame.Record().start, reference, lead, format)) continue;
      if (++wrong <= 5) ADD_FAILURE() << "picture " << frame.Number() << " at " << frame.Record().start;
    }
    EXPECT_EQ(wrong, 0) << "of " << frames.size();
  }
}

TEST(LegacySoundAlone, ComesInBlocksCountedFromTheStartOfTheSourceAfterAPositionToo) {
  // FFmpeg stamps the first sample of Vorbis in an Ogg file of one page 128 samples in, and after a position sound
  // comes from where the demuxer lands, which need not be the start of a block, and from a decoder that has just begun.
  // In a transport stream of AAC, FFmpeg's seek to 0.5 s lands 20 ms after it, and to 1.01 s 40 ms after the block's
  // start. A music file's sleeve, which FFmpeg gives as a stream of one picture, is no video, and the open's look at
  // its first packets goes back to the packet of an M4A stamped before 0, which primes the decoder. ADPCM in WAV, as
  // FFmpeg writes it, states a byte rate other than its blocks', and comes in packets of several blocks, stamped by the
  // first. A file of bare AC-3 at 44.1 kHz FFmpeg stamps by adding up its blocks' lengths, each rounded down to a tick.
  // DTS, which FFmpeg calls lossless as well as lossy, decodes its first block after a position right only after a few.
  // Sound of 64-bit floats comes as 32-bit integers, as that of floats does.
  struct Case {
    std::string name;
    int frames;
    double position;  ///< Negative for play from the open.
    std::string options;
    bool sleeve = false;
  };
  const Case cases[] = {{"legacy_sound.ogg", 10, -1},
                        {"legacy_sound.wav", 50, 0.5},
                        {"legacy_sound.wav", 50, 1.01},
                        {"legacy_sound.flac", 50, 1.01},
                        {"legacy_sound.mp3", 50, 0.5},
                        {"legacy_sound.m4a", 50, -1},
                        {"legacy_sound.m4a", 50, 0.5},
                        {"legacy_sound_aac.ts", 50, 0.5, "-c:a aac"},
                        {"legacy_sound_aac.ts", 50, 1.01, "-c:a aac"},
                        {"legacy_sound.mp3", 50, -1, "", true},
                        {"legacy_sound.mp3", 50, 0.5, "", true},
                        {"legacy_sound.m4a", 50, -1, "", true},
                        {"legacy_sound.m4a", 50, 0.5, "", true},
                        {"legacy_sound.flac", 50, -1, "", true},
                        {"legacy_sound_ima.wav", 50, -1, "-c:a adpcm_ima_wav"},
                        {"legacy_sound_ima.wav", 50, 1.01, "-c:a adpcm_ima_wav"},
                        {"legacy_sound_ms.wav", 50, 0.5, "-c:a adpcm_ms"},
                        {"legacy_sound64.wav", 50, 0.5, "-c:a pcm_f64le"},
                        {"legacy_sound44.ac3", 50, 1.01, "-c:a ac3 -ar 44100"},
                        {"legacy_sound.dts", 50, 1.01, "-strict -2 -c:a dca"},
                        {"legacy_sound44.dts", 50, 1.01, "-strict -2 -c:a dca -ar 44100"}};
  constexpr Time kBlock = 20 * kMillisecond;
  const Path picture = MakeWithFfmpeg("legacy_sleeve.jpg", "-f lavfi -i color=red:s=64x64:d=0.04 -frames:v 1");
  for (const auto& [name, length, position, options, sleeve] : cases) {
    SCOPED_TRACE(name + " from " + std::to_string(position) + (sleeve ? " with its sleeve" : ""));
    Path sound = MakeClip({.name = name, .options = options, .frames = length, .width = 0, .audioChannels = 2});
    if (sleeve) {
      sound = MakeWithFfmpeg("legacy_sleeve" + sound.extension().string(),
                             "-i " + Quote(sound.string()) + " -i " + Quote(picture.string()) +
                                 " -map 0:a -map 1:v -c copy -disposition:v attached_pic");
    }
    Host host;
    ASSERT_EQ(host.OpenPlayer(sound, "stravex=false"), S_OK);
    if (position >= 0) {
      ASSERT_EQ(host.player->SetPosition(position, 0), S_OK);
    }
    ASSERT_EQ(host.player->Play(), S_OK);
    const std::vector<Delivery> frames = host.receiver.TakeToEnd();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().Record().start, static_cast<Time>(std::max(position, 0.0) * kSecond) / kBlock * kBlock);

    // FFmpeg's decode from the start, after the silence before its first sample.
    const AudioFormatDesc format = frames.front().Info().audioFormat;
    const size_t frameBytes = format.channels * format.bitsPerSample / 8;
    const std::string stamps = Ffprobe(sound, "-select_streams a -show_entries frame=best_effort_timestamp_time");
    const std::string sourceStart = Ffprobe(sound, "-show_entries format=start_time");
    const double first =
        std::stod(stamps.substr(0, stamps.find('\n'))) - (sourceStart == "N/A" ? 0 : std::stod(sourceStart));
    Bytes reference(static_cast<size_t>(std::llround(first * format.sampleRate)) * frameBytes);
    const Bytes decoded = DecodeAudioWithFfmpeg(sound, format.bitsPerSample == 16 ? "s16le" : "s32le");
    reference.insert(reference.end(), decoded.begin(), decoded.end());
    for (size_t i = 0; i < frames.size(); ++i) {
      const FrameTimeRecord record = frames[i].Record();
      EXPECT_EQ(record.start, frames.front().Record().start + static_cast<Time>(i) * kBlock) << i;
      EXPECT_EQ(record.timecode.frameIndex, record.start / kBlock) << i;
      if (i + 1 < frames.size()) {
        EXPECT_EQ(record.stop - record.start, kBlock) << i;
      }
      EXPECT_TRUE(SoundLiesAt(frames[i].Audio(), record.start, reference, 0, format)) << i;
    }
    // Up to the end of the sound.
    const auto end = static_cast<Time>(reference.size() / frameBytes) * kSecond / format.sampleRate;
    EXPECT_NEAR(frames.back().Record().stop, end, kBlock);
  }
}

TEST(LegacyStress, OpenPlaySeekAndCloseFromTwoThreadsWhileTheModesChangeAndTheNetworkStalls) {
  ScratchDir folder;
  const Path stream = folder.Copy(MakeClip({.name = "legacy_stream.ts",
                                            .options = "-c:v mpeg2video -g 12 -c:a mp2",
                                            .frames = 200,
                                            .width = 64,
                                            .height = 48,
                                            .audioChannels = 2}));
  HttpServer server(folder.Root());
  const std::string sources[] = {SmallClip().string(), server.Url("legacy_stream.ts")};

  Host host;  // its receiver stays busy: it takes no frame
  std::atomic<bool> done = false;
  std::thread meddler([&] {
    std::minstd_rand random(7);
    const double rates[] = {1, 2, 8, -1, -3};
    while (!done) {
      switch (random() % 6) {
        case 0: host.player->SetPosition((random() % 40) / 25.0, 0); break;
        case 1: host.player->SetRate(rates[random() % std::size(rates)]); break;
        case 2: host.player->Play(); break;
        case 3: host.player->Stop(); break;
        case 4: host.playerProps->SetValue(u"stravex", random() % 2 ? u"true" : u"false"); break;
        case 5: {
          ComPtr<IPlatformObject> still;
          host.Set("frameget_maxtime", "50");
          host.player->GetFrameAt((random() % 40) / 25.0, 0, still.Put());
          break;
        }
      }
    }
  });
  for (int round = 0; round < 8; ++round) {
    host.player->SetFileName(Wide(sources[round % 2]).c_str(), u"stravex=false network.open_async=false");
    server.Resume();
    host.packer->Open(&host.receiver);
    // The open read the end of the stream for its length; from now on reading stalls.
    server.StallAt(std::filesystem::file_size(stream) / 8);
    host.player->Play();
    host.player->SetPosition(0.4, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host.packer->Close(), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << round;
  }
  done = true;
  meddler.join();
}

// Sound that comes late is waited for: its picture is not given up. Ogg stores the sound of a second after its
// pictures, and a read that stalls before it holds it back. Sound that the file lacks is no wait: a file whose sound
// ends early plays on at once.
TEST_F(Legacy, WaitsForSoundThatComesLateAndNotForSoundThatTheFileLacks) {
  constexpr int kLonger = 250;  // more than the open reads ahead
  const Path clip = MakeClip({.name = "legacy_late_sound.ogg",
                              .options = "-c:v libtheora -g 12 -c:a libvorbis -threads 1",
                              .frames = kLonger,
                              .width = 64,
                              .height = 48,
                              .audioChannels = 2});
  Open(clip);
  const uint64_t size = std::filesystem::file_size(clip);
  const SlowRead stalled(clip, size / 2, size, std::chrono::milliseconds(500));
  ASSERT_EQ(player.Play(), S_OK);
  EXPECT_EQ(Take(kLonger), Range(0, kLonger)) << host.receiver.Log();
  EXPECT_TRUE(SlowRead::Happened());

  constexpr int kPictures = 100;
  const Path shortSound = MakeClip({.name = "legacy_short_sound.mov",
                                    .options = "-c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le -af atrim=end=1",
                                    .frames = kPictures,
                                    .width = 64,
                                    .height = 48,
                                    .audioChannels = 2});
  Host each;
  ASSERT_EQ(each.OpenPlayer(shortSound, "stravex=false"), S_OK);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(each.player->Play(), S_OK);
  EXPECT_EQ(NumbersOf(each.receiver.Take(kPictures)), Range(0, kPictures)) << each.receiver.Log();
  // The 75 pictures after the sound would take 7.5 s at a wait of 100 ms each; unwaited they take milliseconds.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
}

}  // namespace
}  // namespace drevo::test
