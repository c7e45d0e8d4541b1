// Positioning and the index, on scripted packets.
#include "reader/sources/ffmpeg/positioner.h"

#include "reader/sources/ffmpeg/landing_lateness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace drevo {
namespace {

constexpr Time kFrame = kSecond / 25;

ComPtr<MPacket> MakePacket(MediaType type, Time time, bool key, int64_t position = -1, int size = 1) {
  ComPtr<MPacket> packet = MPacket::Create();
  packet->SetFormat(std::make_shared<MStreamFormat>(MStreamFormat{.mediaType = type}));
  packet->SetTime(time, MPacket::Stamp::kBoth);
  AVPacket& av = packet->Av();
  av.stream_index = type == MediaType::kVideo ? 0 : 1;
  av.flags = key ? AV_PKT_FLAG_KEY : 0;
  av.duration = kFrame;
  av.pos = position;
  av.size = size;
  return packet;
}

/// Every seek by time lands in proportion to the bytes, and every third read times out.
class ScriptedInput final : public SeekableInput {
 public:
  void AddVideo(int frames, int group, int bytesPerFrame) {
    for (int i = 0; i < frames; ++i, duration += kFrame, size += bytesPerFrame) {
      packets.push_back(MakePacket(MediaType::kVideo, duration, i % group == 0, size, bytesPerFrame));
    }
  }

  HRESULT Read(ComPtr<MPacket>& packet, uint32_t) override {
    if (++reads % 3 == 0) return kErrTimeout;
    if (next == packets.size()) return AVERROR_EOF;
    // As the demuxer's input does, the first picture after a seek by bytes into the file is left out as torn.
    if (std::exchange(tearing, false) && ++next == packets.size()) return AVERROR_EOF;
    packet = packets[next++];
    bytesRead += packet->Av().size;
    if (index) index->AddPacket(*packet);
    return S_OK;
  }
  HRESULT SeekToTime(Time time, int) override {
    if (time <= 0 && startLandsAt) return SeekToByte(*startLandsAt);
    return SeekToByte(av_rescale(size, time + landsLateBy, std::max<Time>(duration, 1)));
  }
  HRESULT SeekToByte(int64_t position) override {
    if (Failed(seekResult)) return seekResult;
    next = std::ranges::partition_point(packets, [=](const auto& packet) { return packet->Av().pos < position; }) -
           packets.begin();
    ++seeks;
    tearing = tearsAfterByteSeek && position > 0;
    if (index) index->StartRun();
    return S_OK;
  }
  HRESULT ReviewEnd(int) override { return S_OK; }
  Time Duration() const override { return duration; }
  Time LongestKeyFrameSpacing() const override { return spacing; }
  Time ByteSeekLateness() const override { return lateness.Most(); }
  void FollowByteSeek(Time guess, Time landedAt) override { lateness.Follow(guess, landedAt); }
  LeadStream Lead() const override { return {0, MediaType::kVideo}; }
  bool LiesPastTheStart(const MPacket& lead) const override { return &lead != packets.front().Get(); }

  std::vector<ComPtr<MPacket>> packets;
  Time duration = 0;
  int64_t size = 0;
  Time spacing = 0;
  /// How much later than its time a seek by time lands.
  Time landsLateBy = 0;
  LandingLateness lateness;
  MIndexGen* index = nullptr;
  HRESULT seekResult = S_OK;
  /// Where a seek by time to the start lands, if not on the first packet.
  std::optional<int64_t> startLandsAt;
  bool tearsAfterByteSeek = false;
  bool tearing = false;
  size_t next = 0;
  int seeks = 0;
  int reads = 0;
  int64_t bytesRead = 0;
};

PacketList Settle(Positioner&& positioner) {
  PacketList packets;
  HRESULT result;
  while ((result = positioner.Run(packets, 1)) == kErrTimeout) continue;
  EXPECT_EQ(result, S_OK);
  return packets;
}

TEST(Positioner, FindsTheKeyFrameWhateverTheBitRateAndTheGroups) {
  ScriptedInput input;
  input.AddVideo(3000, 12, 100);
  input.AddVideo(3000, 500, 20'000);
  input.AddVideo(3000, 25, 1000);
  MIndexGen index(input.size, input.duration);
  input.index = &index;

  for (int step = 0; step < 200; ++step) {
    const int frame = step * 4567 % 9100;
    SCOPED_TRACE(frame);
    const Time target = frame * kFrame;
    int key = std::min(frame, 8999);
    while (!input.packets[key]->IsKeyFrame()) --key;

    EXPECT_EQ(Settle(IndexPositioner(input, index, target)).front(), input.packets[key]);

    input.bytesRead = 0;
    const PacketList kept = Settle(BytePositioner(input, target));
    EXPECT_TRUE(std::ranges::equal(kept, std::span(input.packets).subspan(key, input.next - key)));
    EXPECT_LT(input.bytesRead, input.size / 2) << "it must not fall back to reading from the start";

    const ComPtr<MPacket> entry = Settle(TimePositioner(input, target, 0, true)).front();
    EXPECT_TRUE(entry->IsKeyFrame());
    EXPECT_LE(entry->PresentationTime(), target);
  }
}

// Told how far apart the key frames lie, a seek by bytes lands that far before its target and reads on through the
// key frame, where one that homes in on the target itself lands behind the key frame and backs off by a second. Told
// too little, it still backs off until it meets the key frame.
TEST(Positioner, LandsAsFarBeforeTheTargetAsTheKeyFramesLieApart) {
  struct Case {
    int group;
    int toldSpacing;
  };
  for (const auto [group, toldSpacing] : {Case{12, 12}, Case{12, 50}, Case{50, 12}, Case{12, 0}}) {
    ScriptedInput input;
    input.AddVideo(1000, group, 100);
    input.spacing = toldSpacing * kFrame;
    int mostFramesRead = 0;
    for (int frame = 37; frame < 1000; frame += 61) {
      SCOPED_TRACE(testing::Message() << "group " << group << ", told " << toldSpacing << ", frame " << frame);
      input.bytesRead = 0;
      const PacketList kept = Settle(BytePositioner(input, frame * kFrame));
      EXPECT_EQ(kept.front(), input.packets[frame / group * group]);
      mostFramesRead = std::max(mostFramesRead, static_cast<int>(input.bytesRead / 100));
    }
    const int framesASecond = kSecond / kFrame;
    if (toldSpacing >= group) {
      EXPECT_LE(mostFramesRead, toldSpacing + 2 * framesASecond / 10 + 2);
    } else if (toldSpacing == 0) {
      EXPECT_GT(mostFramesRead, framesASecond);
    }
  }
}

// An input that takes the first picture after a seek by bytes for a torn one would lose the key frame that the index
// knows the place of: the index lands on the picture before it, and reads it whole at its first guess.
TEST(Positioner, LandsByTheIndexOnTheKeyFrameAtTheFirstGuess) {
  ScriptedInput input;
  input.AddVideo(600, 12, 100);
  input.tearsAfterByteSeek = true;
  MIndexGen index(input.size, input.duration);
  input.index = &index;
  for (ComPtr<MPacket> packet; input.next < input.packets.size();) input.Read(packet, 0);
  for (int frame = 5; frame < 600; frame += 37) {
    SCOPED_TRACE(frame);
    input.seeks = 0;
    EXPECT_EQ(Settle(IndexPositioner(input, index, frame * kFrame)).front(), input.packets[frame / 12 * 12]);
    EXPECT_EQ(input.seeks, 1);
  }
}

// Where seeks by bytes land behind their guesses, as in a program stream whose pictures lie further on than the
// average rate of its bytes puts them, the next guess allows for it: after the first, each seek lands before its aim
// at once.
TEST(Positioner, AllowsForHowLateItsSeeksByBytesLand) {
  ScriptedInput input;
  input.AddVideo(1000, 12, 100);
  input.spacing = 12 * kFrame;
  input.landsLateBy = 3 * kFrame;
  for (int frame = 100; frame < 1000; frame += 61) {
    SCOPED_TRACE(frame);
    input.seeks = 0;
    EXPECT_EQ(Settle(BytePositioner(input, frame * kFrame)).front(), input.packets[frame / 12 * 12]);
    EXPECT_EQ(input.seeks, frame == 100 ? 2 : 1);
  }
}

TEST(Positioner, ReportsAnInputThatCannotBeSoughtAgain) {
  ScriptedInput input;
  input.AddVideo(100, 50, 100);
  BytePositioner positioner(input, 30 * kFrame);
  ASSERT_EQ(positioner.Jump(), S_OK);
  input.seekResult = AVERROR(EIO);
  PacketList packets;
  HRESULT result;
  while ((result = positioner.Run(packets, 1)) == kErrTimeout) continue;
  EXPECT_EQ(result, AVERROR(EIO));
  EXPECT_TRUE(packets.empty());
}

// A seek to the start takes whatever it lands on first, so a landing behind the first packet is made again from the
// first byte, whether the start was the target or a seek further on had backed off to it.
TEST(Positioner, ASeekToTheStartThatLandsLaterIsMadeAgainFromTheFirstByte) {
  ScriptedInput input;
  input.AddVideo(100, 12, 100);
  for (const int landing : {12, 3}) {
    input.startLandsAt = input.packets[landing]->Av().pos;
    for (const int target : {0, 5}) {
      SCOPED_TRACE(testing::Message() << "landing on " << landing << ", target " << target);
      EXPECT_EQ(Settle(TimePositioner(input, target * kFrame, 0, true)).front(), input.packets[0]);
      EXPECT_EQ(Settle(StartPositioner(input, target * kFrame)).front(), input.packets[0]);
    }
  }
}

TEST(Landing, KeepsTheSoundThatComesAheadOfItsKeyFrame) {
  const PacketList read{MakePacket(MediaType::kVideo, 9 * kFrame, false), MakePacket(MediaType::kAudio, kFrame, true),
                        MakePacket(MediaType::kAudio, 10 * kFrame, true),
                        MakePacket(MediaType::kVideo, 10 * kFrame, true),
                        MakePacket(MediaType::kVideo, 11 * kFrame, false)};
  const auto kept = [&](Landing::Entry wanted) {
    Landing landing(10 * kFrame, wanted, {0, MediaType::kVideo}, false);
    for (auto packet = read.begin(); landing.Add(*packet) == Landing::Verdict::kReadOn;) ++packet;
    return landing.TakePackets();
  };
  EXPECT_EQ(kept(Landing::Entry::kFirstKeyFrameInTime), PacketList({read[1], read[2], read[3]}));
  EXPECT_EQ(kept(Landing::Entry::kLastKeyFrameInTime), PacketList({read[2], read[3], read[4]}));
}

// A program stream stamps only what shows as it is decoded: the key frame of an open group, stored before the two B
// pictures that show before it, has no presentation time, and the decoding time that FFmpeg makes up for it after a
// seek by bytes is a guess. The first B picture tells where it shows: two pictures later, each two fields long or
// three. Taken as late as it could show at most, it would send the target to the group before.
TEST(Landing, PlacesAnUnstampedKeyFrameOfMpegVideoByThePicturesOfItsGroup) {
  const std::shared_ptr<AVCodecParameters> parameters(
      avcodec_parameters_alloc(), [](AVCodecParameters* unused) { avcodec_parameters_free(&unused); });
  parameters->codec_id = AV_CODEC_ID_MPEG2VIDEO;
  parameters->video_delay = 1;
  const auto format = std::make_shared<MStreamFormat>(
      MStreamFormat{.mediaType = MediaType::kVideo, .frameRate = 25, .parameters = parameters});
  // Up to the first slice: a group header, where `group` is set, and a picture header.
  const auto picture = [&](bool group, int temporalReference, int type, Time stamp) {
    const std::vector<uint8_t> header = {0,
                                         0,
                                         1,
                                         group ? uint8_t{0xB8} : uint8_t{0xB2},
                                         0,
                                         8,
                                         0,
                                         0,
                                         0,
                                         0,
                                         1,
                                         0,
                                         static_cast<uint8_t>(temporalReference >> 2),
                                         static_cast<uint8_t>(temporalReference << 6 | type << 3),
                                         0xFF,
                                         0xF8,
                                         0,
                                         0,
                                         1,
                                         1};
    ComPtr<MPacket> packet = MPacket::Create(header.size());
    std::ranges::copy(header, packet->Av().data);
    packet->SetFormat(format);
    packet->SetTime(stamp, type == 1 ? MPacket::Stamp::kDecoding : MPacket::Stamp::kBoth);
    packet->Av().flags = type == 1 ? AV_PKT_FLAG_KEY : 0;
    return packet;
  };
  const auto judge = [&](Time target, bool nextBeginsGroup) {
    Landing landing(target, Landing::Entry::kLastKeyFrameInTime, {0, MediaType::kVideo}, false);
    EXPECT_EQ(landing.Add(picture(true, 2, 1, 5 * kFrame)), Landing::Verdict::kReadOn);
    return landing.Add(picture(nextBeginsGroup, 0, 3, 10 * kFrame));
  };
  EXPECT_EQ(judge(13 * kFrame, false), Landing::Verdict::kReadOn);
  EXPECT_EQ(judge(12 * kFrame, false), Landing::Verdict::kOvershot);
  // A picture of another group tells nothing.
  EXPECT_EQ(judge(13 * kFrame, true), Landing::Verdict::kOvershot);
}

TEST(IndexGen, KnowsWhatWasReadAndEstimatesTheRest) {
  constexpr int kBytesPerSecond = 1'000'000;
  MIndexGen index(100 * kBytesPerSecond, 100 * kSecond);
  const auto read = [&](int fromSecond, int toSecond) {
    index.StartRun();
    index.AddPacket(*MakePacket(MediaType::kVideo, fromSecond * kSecond, true));  // Without a position.
    for (int frame = 25 * fromSecond; frame < 25 * toSecond; ++frame) {
      index.AddPacket(*MakePacket(MediaType::kVideo, frame * kFrame, frame % 50 == 0, frame * 40'000, 40'000));
    }
  };
  const auto find = [&](int second) { return index.FindPosition(second * kSecond, 3 * kSecond); };
  using Position = MIndexGen::Position;

  read(0, 10);
  // A key frame is found by the picture before it, and it is the last one before the time.
  EXPECT_EQ(find(5), (Position{3'960'000, false, true}));
  EXPECT_EQ(find(12), (Position{7'960'000, true}));
  EXPECT_EQ(find(60), (Position{57'000'000, true}));
  EXPECT_EQ(find(500), (Position{100'000'000, true}));

  read(21, 30);
  EXPECT_EQ(index.SegmentCount(), 2);
  EXPECT_EQ(find(21), (Position{18'000'000, true})) << "read, but before the first key frame";
  read(10, 21);
  EXPECT_EQ(index.SegmentCount(), 1);
  EXPECT_EQ(find(29), (Position{27'960'000, false, true}));

  // Where key frames are read whole from their own place, they are found there, until a seek to one meets something
  // else first; a key frame that begins in the container packet of the picture before has no place of its own.
  MIndexGen own(100 * kBytesPerSecond, 100 * kSecond, true);
  for (int frame = 0; frame < 250; ++frame) {
    const int64_t place = (frame == 150 ? frame - 1 : frame) * 40'000;
    own.AddPacket(*MakePacket(MediaType::kVideo, frame * kFrame, frame % 50 == 0, place, 40'000));
  }
  EXPECT_EQ(own.FindPosition(5 * kSecond, 0), (Position{4'000'000, false, true}));
  EXPECT_TRUE(own.IsKeyFramePlace(4'000'000));
  EXPECT_FALSE(own.IsKeyFramePlace(3'960'000));
  EXPECT_EQ(own.FindPosition(7 * kSecond, 0), (Position{5'920'000, false, true})) << "shares its place";
  EXPECT_FALSE(own.IsKeyFramePlace(5'960'000));
  own.FindKeyFramesByThePictureBefore();
  EXPECT_EQ(own.FindPosition(5 * kSecond, 0), (Position{3'960'000, false, true}));
  EXPECT_FALSE(own.IsKeyFramePlace(4'000'000));

  // A key frame without a place or a presentation time leaves the last one before a time unknown, though what was read
  // is known.
  for (const bool placed : {false, true}) {
    MIndexGen gaps(100 * kBytesPerSecond, 100 * kSecond);
    for (int frame = 0; frame < 250; ++frame) {
      const bool isKey = frame % 50 == 0;
      const bool lost = frame == 150;
      auto packet = MakePacket(MediaType::kVideo, frame * kFrame, isKey, lost && !placed ? -1 : frame * 40'000, 40'000);
      if (lost && placed) packet->Av().pts = AV_NOPTS_VALUE;
      gaps.AddPacket(*packet);
    }
    const Position found = gaps.FindPosition(7 * kSecond, 0);
    EXPECT_FALSE(found.estimated) << placed;
    EXPECT_FALSE(found.last) << placed;
    EXPECT_FALSE(gaps.KnowsEntry(kSecond)) << placed;
  }
}

}  // namespace
}  // namespace drevo
