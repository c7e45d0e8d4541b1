// The decisions of the legacy inputs that need no source: buffering, rates, time codes, track choice and the outlook of
// the sound that a mix waits for.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "objects/legacy/bitrate.h"
#include "objects/legacy/gop_timecode.h"
#include "objects/legacy/packet_buffer.h"
#include "objects/legacy/read_progress.h"
#include "objects/legacy/track_choice.h"

namespace drevo {
namespace {

ComPtr<MPacket> Packet(int64_t pts, bool key = false) {
  ComPtr<MPacket> packet = MPacket::Create();
  packet->Av().pts = pts;
  packet->Av().flags = key ? AV_PKT_FLAG_KEY : 0;
  return packet;
}

TEST(LegacyPacketBufferTest, MeasuresItsSpanAndHoldsTheDecoderUntilPrefilled) {
  PacketBuffer buffer(32);
  buffer.SetSpans(/*minimum=*/100, /*maximum=*/50, /*strict=*/true, /*waitForKey=*/false);
  EXPECT_FALSE(buffer.IsPrefilled());
  // Without a key packet there is no span to measure from.
  buffer.Push(Packet(0));
  buffer.Push(Packet(40));
  EXPECT_EQ(buffer.QueuedSpan(), -1);
  EXPECT_TRUE(buffer.NeedMore());
  buffer.Push(Packet(60, true));
  buffer.Push(Packet(200));
  EXPECT_EQ(buffer.QueuedSpan(), 140);
  // The maximum was raised to the minimum, and the span is beyond both.
  EXPECT_FALSE(buffer.NeedMore());
  EXPECT_TRUE(buffer.IsPrefilled());
  EXPECT_EQ(buffer.Flush(), 4U);
  EXPECT_FALSE(buffer.IsPrefilled());
  buffer.Push(nullptr);
  EXPECT_TRUE(buffer.IsPrefilled() && buffer.EndQueued());
  // The end is no packet.
  EXPECT_EQ(buffer.Flush(), 0U);
}

TEST(LegacyPacketBufferTest, WithoutTimesCountsPackets) {
  PacketBuffer buffer(2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(buffer.NeedMore());
    buffer.Push(Packet(AV_NOPTS_VALUE));
  }
  EXPECT_FALSE(buffer.NeedMore());
}

TEST(LegacyBitrateTest, CountsTheNewestSampleOverAWindowOfThreeSeconds) {
  MBitrateCalcOld rates;
  int64_t total = 0;
  for (int i = 0; i <= 400; ++i) total = rates.Update(MBitrateCalcOld::kVideo, 1000, i * 10 * kMillisecond);
  // 301 packets within the last 3000 ms.
  EXPECT_EQ(total, 802'667);
  EXPECT_EQ(rates.Get(MBitrateCalcOld::kVideo), 802'667);
  EXPECT_EQ(rates.Get(MBitrateCalcOld::kAudio), 0);
  // 300 KB in a millisecond does not overflow.
  MBitrateCalcOld fast;
  fast.Update(MBitrateCalcOld::kOther, 300'000, 0);
  EXPECT_EQ(fast.Update(MBitrateCalcOld::kOther, 300'000, kMillisecond), 4'800'000'000);
}

TEST(LegacyGopTimecodeTest, ReadsTheGroupHeaderAndCountsFramesOn) {
  // 01:02:03:04, drop frame, behind some other bytes.
  const int64_t code = int64_t{1} << 24 | 1 << 19 | 2 << 13 | 1 << 12 | 3 << 6 | 4;
  const uint32_t bits = static_cast<uint32_t>(code << 7);
  const uint8_t packet[] = {0xFF,         0, 0, 1, 0xB8, uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8),
                            uint8_t(bits)};
  EXPECT_EQ(FindGopTimecode(packet), code);
  EXPECT_EQ(FindGopTimecode(std::span(packet).first(8)), std::nullopt);
  EXPECT_TRUE(IsDropFrameGopTimecode(code));

  GopTimecodeTracker tracker;
  tracker.Push(0);
  EXPECT_EQ(tracker.Pop(true), std::nullopt);  // Not started.
  tracker.Start(100, 25, false);
  const int64_t group = 4 << 6;  // 00:00:04:00, frame 100 at 25.
  tracker.Push(group);
  EXPECT_EQ(tracker.Pop(true), 100);
  EXPECT_EQ(tracker.Pop(false), 101);
  tracker.Push(group | 6);
  EXPECT_EQ(tracker.Pop(false), 102);
  EXPECT_EQ(tracker.Pop(true), 106);
  EXPECT_EQ(tracker.Pop(false), 107);
}

TEST(LegacySeekEstimatorTest, BisectsTowardsTheKeyWithoutOverflow) {
  SeekEstimator estimator;
  struct Step {
    int64_t key, wanted, current, estimate;
  };
  const Step steps[] = {
      {100, 80, 90, 90},                                     // Short of the key: as far again.
      {100, 50, 95, std::midpoint<int64_t>(INT64_MAX, 50)},  // Below what fell short before: halfway up.
      {100, 90, 105, 85},                                    // Beyond the key: back, and 90 is now too far.
      {100, 85, 99, 86},
      {10, 0, 1000, 0},  // Another key starts afresh.
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.wanted);
    EXPECT_EQ(estimator.Estimate(step.key, step.wanted, step.current), step.estimate);
  }
}

TEST(LegacyTrackChoiceTest, CapsAndNamesEachTrackOnce) {
  EXPECT_EQ(ChooseAudioTracks(u"1, 1, 7", 3), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(ChooseAudioTracks(u"All", 3), std::vector<int32_t>{});
  EXPECT_EQ(ChooseAudioTracks(std::nullopt, 3), std::vector<int32_t>{});
  EXPECT_EQ(ChooseVideoTrack(3, 2), 1);
  EXPECT_EQ(ChooseVideoTrack(0, 0), -1);
}

TEST(LegacyReadProgressTest, TellsSoundOnItsWayFromSoundThatTheSourceLacks) {
  constexpr Time kStop = 440 * kMillisecond;  // of the picture whose sound is waited for
  using enum SoundOutlook;
  const struct {
    const char* what;
    std::vector<std::pair<int, int>> sound;  // packets queued and handled, of each stream
    Time readTo;                             // the latest start of a packet of sound, by its stamp
    bool ended;
    SoundOutlook outlook;
  } cases[] = {
      {"nothing read yet", {}, kNoTime, false, kComing},
      {"stored after the pictures, not read yet", {{3, 3}}, 200 * kMillisecond, false, kComing},
      {"read past it, a packet in the decoder", {{3, 2}}, 900 * kMillisecond, false, kComing},
      {"read past it, all handed on", {{3, 3}}, kStop, false, kUnknown},
      {"read to the end, all handed on", {{3, 3}}, 300 * kMillisecond, true, kMissing},
      {"read to the end, the last packet in the decoder", {{3, 2}}, 300 * kMillisecond, true, kComing},
      {"one stream handed on, the other not", {{3, 3}, {4, 3}}, 900 * kMillisecond, true, kComing},
  };
  for (const auto& c : cases) {
    ReadProgress progress;
    for (size_t i = 0; i < c.sound.size(); ++i) {
      const std::u16string name = u"Audio." + std::u16string(1, static_cast<char16_t>(u'1' + i));
      for (int n = 0; n < c.sound[i].first; ++n) progress.SoundQueued(name);
      for (int n = 0; n < c.sound[i].second; ++n) progress.SoundHandled(name);
      progress.PacketRead(name, c.readTo);
    }
    if (c.ended) progress.EndRead();
    EXPECT_EQ(progress.Outlook(kStop), c.outlook) << c.what;
  }

  // A new position forgets what the old one held; a packet after the end reads on; stamps that cannot be placed tell
  // nothing.
  ReadProgress progress;
  progress.SoundQueued(u"Audio.1");
  progress.PacketRead(u"Audio.1", 900 * kMillisecond);
  progress.EndRead();
  EXPECT_EQ(progress.Outlook(kStop), kComing);
  progress.Restart();
  progress.EndRead();
  EXPECT_EQ(progress.Outlook(kStop), kMissing);
  progress.PacketRead();
  EXPECT_EQ(progress.Outlook(kStop), kComing);
  progress.PacketUnmeasured();
  EXPECT_EQ(progress.Outlook(kStop), kUnknown);

  // Packets thrown away from a decoder's queue come no more, though no new position follows: the seek made again
  // for which they were thrown away may fail.
  ReadProgress dropped;
  for (int n = 0; n < 3; ++n) dropped.SoundQueued(u"Audio.1");
  dropped.SoundHandled(u"Audio.1");
  dropped.EndRead();
  EXPECT_EQ(dropped.Outlook(kStop), kComing);
  dropped.SoundDropped(u"Audio.1", 2);
  EXPECT_EQ(dropped.Outlook(kStop), kMissing);
  EXPECT_EQ(CombinedOutlook(kUnknown, kComing), kComing);
  EXPECT_EQ(CombinedOutlook(kUnknown, kMissing), kUnknown);
  EXPECT_EQ(CombinedOutlook(kMissing, kMissing), kMissing);
}

}  // namespace
}  // namespace drevo
