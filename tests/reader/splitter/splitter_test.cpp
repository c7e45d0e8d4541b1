#include "reader/splitter/splitter.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "platform/com/errors.h"
#include "props/props.h"
#include "support/failing_allocations.h"

namespace drevo {
namespace {

using test::FailingAllocations;

enum Stream { kVideo, kAudio, kSubtitles, kStreamCount };
constexpr Time kStep = 40 * kMillisecond;
constexpr int kPayloadBytes = 1000;

/// An endless source with a video and an audio packet every 40 ms, and no subtitle at all. Its video may be lost for a
/// stretch, or end, while the audio goes on; its sound may be filed behind its pictures.
class ScriptedContext final : public MContextBase {
 public:
  HRESULT Open(std::u16string_view url, const XMLNodePtr&) override {
    const ComPtr<AVFormatContextFFM> holder = MakeHolder();
    holder->AllocContext();
    for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
      AVStream* stream = avformat_new_stream(holder->Get(), nullptr);
      stream->codecpar->codec_type = type;
      stream->time_base = kTimeBase100ns;
      if (type != AVMEDIA_TYPE_SUBTITLE) stream->duration = type == AVMEDIA_TYPE_VIDEO ? videoLength : audioLength;
    }
    formatContext_.Assign(holder);
    SetUrl(url);
    return S_OK;
  }

  HRESULT ReadPacket(ComPtr<MPacket>& packet, uint32_t) override {
    while (position >= stallFrom && !IsAborted()) SleepFor(1ms);
    if (IsAborted()) return kErrTimeout;
    if (position >= failFrom) return failure;
    if (position >= lostAt) {
      lostAt = INT64_MAX;
      position += kStep;
      audioIsDue_ = false;
      readAfterLoss.Reset();
      return failure;
    }
    readAfterLoss.Set();
    SleepFor(readDelay.load());
    const bool videoLost = (position >= videoLostFrom && position < videoLostTo) || position >= videoEnd;
    if (videoLost && position >= audioEnd) return AVERROR_EOF;
    bool audio = std::exchange(audioIsDue_, !audioIsDue_) && position < audioEnd;
    if (!audio && videoLost) {
      audio = true;
      audioIsDue_ = false;
    }
    if (!audio) audioIsDue_ = position < audioEnd;
    packet = MPacket::Create(audio ? audioBytes.load() : kPayloadBytes);
    packet->Av().stream_index = audio ? kAudio : kVideo;
    packet->Av().pts = packet->Av().dts = audio ? position - soundBehind : position.load();
    if (audio) packet->Av().duration = kStep;
    packet->SetStreamInfo(*GetFormatContext());
    if (!audioIsDue_) position += kStep;
    return S_OK;
  }

  HRESULT Seek(Time time, uint32_t, bool) override {
    ++seeks;
    position = time;
    audioIsDue_ = false;
    return S_OK;
  }

  void Close() override {}
  uint32_t GetKind() const override { return kContextFFmpeg; }

  std::atomic<Time> position = 0;
  std::atomic<Time> audioEnd = INT64_MAX;
  std::atomic<Time> stallFrom = INT64_MAX;
  std::atomic<Time> failFrom = INT64_MAX;
  /// The read there answers `failure` once and costs the packets there.
  std::atomic<Time> lostAt = INT64_MAX;
  CEvent readAfterLoss{CEvent::kManualReset};  ///< Set by each read that is not that one.
  std::atomic<Time> videoLostFrom = INT64_MAX;
  std::atomic<Time> videoLostTo = INT64_MAX;
  std::atomic<Time> videoEnd = INT64_MAX;
  std::atomic<Time> soundBehind = 0;
  /// The lengths that the file states, or none.
  Time videoLength = 0;
  Time audioLength = 0;
  std::atomic<std::chrono::milliseconds> readDelay = 0ms;
  std::atomic<int> audioBytes = kPayloadBytes;
  std::atomic<HRESULT> failure = AVERROR_EOF;
  std::atomic<int> seeks = 0;

 private:
  bool audioIsDue_ = false;
};

class SplitterTest : public testing::Test {
 protected:
  void Open(std::u16string_view url = u"file") {
    context_->Open(url, options_);
    splitter_ = MakeCounted<MActiveSplitter>(context_, options_);
    for (int stream = 0; stream < kStreamCount; ++stream) ASSERT_EQ(splitter_->EnableStream(stream, stream % 2), S_OK);
  }

  /// The packet's time, or the failure.
  Time Take(int stream, Deadline deadline = 60s) {
    const HRESULT result = splitter_->GetPacket(stream, deadline, &abort_, packet_);
    return Failed(result) ? result : packet_->DecodingTime();
  }

  const XMLNodePtr options_ = CreateNode(u"options");
  const ComPtr<ScriptedContext> context_ = MakeCounted<ScriptedContext>();
  ComPtr<MActiveSplitter> splitter_;
  ComPtr<MPacket> packet_;
  CEvent abort_{CEvent::kManualReset};
};

TEST_F(SplitterTest, NoPacketOutlivesAReposition) {
  Open();
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    // Few positions, so that the same one often comes twice in a row.
    const Time position = random() % 3 * 10 * kSecond;
    splitter_->Reposition(position, true);
    if (random() % 4 == 0) continue;
    for (int taken = 0, count = 1 + random() % 40; taken < count; ++taken) {
      ASSERT_EQ(Take(kVideo), position + taken * kStep);
      ASSERT_EQ(packet_->sequence, taken);
    }
    ASSERT_EQ(Take(kAudio), position);
    if (random() % 20 == 0) splitter_->StopThread();
  }
}

TEST_F(SplitterTest, FillsItsBufferAndNoMoreThoughNoSubtitleComes) {
  Open();
  splitter_->StartAndPrefill();
  while (Get(options_, u"buffer.audio.1", 0.0) < 0.9) SleepFor(1ms);
  EXPECT_EQ(Take(kSubtitles, 0ms), kErrTimeout);
  EXPECT_EQ(Take(7), kErrBadIndex);

  splitter_->Reposition(0, true);
  EXPECT_EQ(Take(-1), 0);
  EXPECT_EQ(packet_->StreamIndex(), kVideo);
  splitter_->StopThread();
  EXPECT_EQ(context_->seeks, 0);
  EXPECT_LT(context_->position, 2 * kSecond);
  EXPECT_EQ(Get(options_, u"info::kbps_avg_video", 0.0), 200);
}

// A host that jumps about would have a second of the file read for every jump, on the cores that its pictures need;
// one that plays on takes a second packet. Until then the reading keeps eight packets of the leading stream ahead.
TEST_F(SplitterTest, AfterARepositionReadsAFewPacketsAheadUntilPlayGoesOn) {
  constexpr int kLead = 8;
  // Once the reading has come to `position`, it goes no further: a thread that read on would be well past it by then.
  const auto readsTo = [&](Time position) {
    while (context_->position < position) SleepFor(1ms);
    splitter_->StopThread();
    return context_->position.load();
  };
  Open();
  splitter_->Reposition(10 * kSecond, true);
  EXPECT_EQ(Take(kVideo), 10 * kSecond);
  // The video packet of each step comes before its audio packet.
  EXPECT_EQ(readsTo(10 * kSecond + kLead * kStep), 10 * kSecond + kLead * kStep);

  EXPECT_EQ(Take(kVideo), 10 * kSecond + kStep);
  while (Get(options_, u"buffer.audio.1", 0.0) < 0.9) SleepFor(1ms);

  // A picture passed over, or decoded, on the way to a position is no play: the lead moves on with it.
  splitter_->Reposition(20 * kSecond, true);
  for (int taken = 0; taken < 3; ++taken) {
    EXPECT_EQ(Take(kVideo), 20 * kSecond + taken * kStep);
    splitter_->PassedOver(kVideo);
  }
  EXPECT_EQ(readsTo(20 * kSecond + (kLead + 2) * kStep), 20 * kSecond + (kLead + 2) * kStep);
  // The first packet that is not passed over is the one asked for; the next one is play.
  EXPECT_EQ(Take(kVideo), 20 * kSecond + 3 * kStep);
  EXPECT_EQ(readsTo(20 * kSecond + (kLead + 3) * kStep), 20 * kSecond + (kLead + 3) * kStep);
  EXPECT_EQ(Take(kVideo), 20 * kSecond + 4 * kStep);
  while (Get(options_, u"buffer.audio.1", 0.0) < 0.9) SleepFor(1ms);
}

// A program stream files its sound up to half a second behind its pictures. After a reposition the reading goes on
// until the sound has come to the picture that the consumer takes next, and to the end of what its consumer is about
// to decode, in one go rather than a packet for each that the consumer asks for, so that a random frame's sound is read
// beside the decoding of its pictures, not after it; but it reads no more than a second of pictures for it.
TEST_F(SplitterTest, AfterARepositionReadsOnToTheSoundOfThePictureInHandAndOfWhatItsConsumerDecodes) {
  const auto readsTo = [&](Time position) {
    for (const Deadline patience(60s); context_->position < position && !patience.HasPassed();) SleepFor(1ms);
    splitter_->StopThread();
    return context_->position.load();
  };
  context_->soundBehind = 400 * kMillisecond;
  Open();
  splitter_->Reposition(10 * kSecond, true);
  EXPECT_EQ(Take(kVideo), 10 * kSecond);
  // The sound that reaches to the picture at 10.04 s comes beside the picture at 10.40 s.
  EXPECT_EQ(readsTo(10 * kSecond + 11 * kStep), 10 * kSecond + 11 * kStep);

  splitter_->Reposition(20 * kSecond, true);
  EXPECT_EQ(Take(kVideo), 20 * kSecond);
  // The packet that reaches to 20.6 s begins at 20.56 s and comes beside the picture at 20.96 s.
  splitter_->ReadSoundTo(kAudio, 20 * kSecond + 600 * kMillisecond);
  EXPECT_EQ(readsTo(20 * kSecond + 25 * kStep), 20 * kSecond + 25 * kStep);

  // A reposition forgets what was to be decoded before it.
  splitter_->Reposition(30 * kSecond, true);
  EXPECT_EQ(Take(kVideo), 30 * kSecond);
  EXPECT_EQ(readsTo(30 * kSecond + 11 * kStep), 30 * kSecond + 11 * kStep);

  // The pictures queued from 40.04 s span a second once the one at 41.04 s is in, however far behind the sound lies or
  // whatever the consumer is to decode.
  for (const bool decodes : {false, true}) {
    context_->soundBehind = 3 * kSecond;
    splitter_->Reposition(40 * kSecond, true);
    EXPECT_EQ(Take(kVideo), 40 * kSecond);
    if (decodes) splitter_->ReadSoundTo(kAudio, 45 * kSecond);
    EXPECT_EQ(readsTo(40 * kSecond + 26 * kStep), 40 * kSecond + 26 * kStep);
  }
}

// A look ahead at the sound, as a track takes to learn where its blocks start, leaves the queues where they start: a
// reposition to there reads nothing again, and the packets looked at are the first handed out.
TEST_F(SplitterTest, ShowsPacketsFurtherOnWithoutTakingThem) {
  Open();
  splitter_->Reposition(10 * kSecond, true);
  for (const size_t depth : {3u, 0u, 5u}) {
    ASSERT_EQ(splitter_->PeekPacket(kAudio, Deadline::Never(), &abort_, packet_, depth), S_OK);
    EXPECT_EQ(packet_->DecodingTime(), 10 * kSecond + static_cast<Time>(depth) * kStep);
  }
  // As far as eight picture packets, the lead that a reposition reads, none of them taken: beyond the packet waited
  // for, which comes after the video packet of its step.
  constexpr int kLead = 8;
  while (context_->position < 10 * kSecond + (kLead - 1) * kStep) SleepFor(1ms);
  SleepFor(5ms);
  EXPECT_EQ(context_->position, 10 * kSecond + (kLead - 1) * kStep);

  splitter_->Reposition(10 * kSecond, true);
  for (int taken = 0; taken < 6; ++taken) {
    ASSERT_EQ(Take(kAudio), 10 * kSecond + taken * kStep);
    EXPECT_EQ(packet_->sequence, taken);
  }
  EXPECT_EQ(Take(kVideo), 10 * kSecond);
  EXPECT_EQ(context_->seeks, 1);
}

// A frame's sound is decoded beside its pictures, each taken on a thread of its own. Each wait is woken by its own
// packet, and the end of one leaves the reading on for the other, also where the reading keeps only a few ahead: a
// wake-up lost to the other consumer would hold a wait until its deadline, and one without a deadline for ever.
TEST_F(SplitterTest, ConsumersOfTwoStreamsWaitAtOnce) {
  constexpr int kPackets = 40;
  constexpr auto kLongestWait = 5s;
  context_->readDelay = 1ms;
  Open();
  for (int round = 0; round < 5; ++round) {
    const Time position = (round + 1) * 10 * kSecond;
    splitter_->Reposition(position, true);
    const auto takeAll = [&](int stream) {
      ComPtr<MPacket> packet;
      for (int taken = 0; taken < kPackets; ++taken) {
        const Deadline deadline(kLongestWait);
        ASSERT_EQ(splitter_->GetPacket(stream, deadline, &abort_, packet), S_OK);
        ASSERT_FALSE(deadline.HasPassed()) << "stream " << stream << ", packet " << taken;
        ASSERT_EQ(packet->DecodingTime(), position + taken * kStep);
      }
    };
    std::jthread sound([&] { takeAll(kAudio); });
    takeAll(kVideo);
  }
}

TEST_F(SplitterTest, GivesUpAStreamThatEndedButNotOneThatIsSlow) {
  context_->stallFrom = 100 * kStep;
  context_->audioEnd = 200 * kStep;
  context_->audioLength = 200 * kStep;
  Open();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Take(kVideo), i * kStep);
  EXPECT_EQ(Take(kVideo, 250ms), kErrTimeout);

  context_->stallFrom = INT64_MAX;
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Take(kAudio), i * kStep);
  EXPECT_EQ(Take(kAudio), kErrEndOfStream);
  EXPECT_EQ(Take(kVideo), 100 * kStep);
}

// The reads are so slow that a gap in the video takes longer to pass than a consumer waits for a packet, while the
// audio runs seconds ahead: the video is over where the file says so, not where it stayed away or was slow.
TEST_F(SplitterTest, AStreamEndsWhereTheFileSaysSoAndNotWhereItWasLostOrSlow) {
  context_->videoLength = 6 * kSecond;
  context_->videoLostFrom = kSecond;
  context_->videoLostTo = 4 * kSecond;
  context_->videoEnd = 6 * kSecond;
  context_->audioEnd = 12 * kSecond;
  context_->readDelay = 4ms;
  Open();
  for (Time time = 0; time < kSecond; time += kStep) ASSERT_EQ(Take(kVideo), time);
  EXPECT_EQ(Take(kVideo), 4 * kSecond);

  // Beyond its stated length it has ended, and the rest of the file is not read for it.
  context_->readDelay = 0ms;
  for (Time time = 4 * kSecond + kStep; time < 6 * kSecond; time += kStep) ASSERT_EQ(Take(kVideo), time);
  EXPECT_EQ(Take(kVideo), kErrEndOfStream);
  EXPECT_LT(context_->position, 9 * kSecond);
}

// A recording whose pictures stop long before the length it states: the sound read meanwhile is held, and no more of it
// than a bound. The packets of sound are large, and their memory is never touched.
TEST_F(SplitterTest, AStreamThatStopsShortOfItsStatedLengthHoldsBackABoundedAmount) {
  constexpr int kSoundBytes = 1 << 20;
  constexpr int64_t kMostHeld = int64_t{128} << 20;
  context_->videoLength = 3600 * kSecond;
  context_->videoEnd = 2 * kSecond;
  context_->audioBytes = kSoundBytes;
  Open();
  for (Time time = 0; time < 2 * kSecond; time += kStep) ASSERT_EQ(Take(kVideo), time);
  EXPECT_EQ(Take(kVideo), kErrEndOfStream);
  const Time readTo = context_->position;
  EXPECT_LT(readTo, 2 * kSecond + (kMostHeld / kSoundBytes + 2) * kStep);

  // The sound read is all there, and reading it on reads on.
  for (Time time = 0; time < readTo + 10 * kSecond; time += kStep) ASSERT_EQ(Take(kAudio), time);
}

TEST_F(SplitterTest, ANetworkSourcePrefillsReportsItsLossAndComesBack) {
  context_->stallFrom = 10 * kStep;
  Open(u"udp://host");
  EXPECT_EQ(Take(kVideo, 30ms), kErrTimeout);

  context_->failFrom = 10 * kStep;
  context_->failure = kErrTimeout;
  context_->stallFrom = INT64_MAX;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Take(kVideo), i * kStep);
  EXPECT_EQ(Take(kVideo), kErrConnectionLost);

  context_->failure = AVERROR_EOF;
  while (Take(kVideo) != kErrEndOfStream) SleepFor(1ms);
  context_->failFrom = INT64_MAX;
  while (splitter_->WaitForPacket(kVideo, 60s, nullptr) != S_OK) SleepFor(1ms);
  EXPECT_EQ(Take(kVideo), 10 * kStep);
}

// A read of a network source that found no memory may have cost a packet, and reading on would pass over it: the
// consumer hears of it after the packets before it, however late it asks, and the source is read again from where a
// reposition puts it. The retry of a network source that has ended read on there after a pause.
TEST_F(SplitterTest, ANetworkReadWithoutMemoryWaitsForAReposition) {
  context_->lostAt = 10 * kStep;
  context_->failure = E_OUTOFMEMORY;
  Open(u"http://host/a.ts");
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Take(kVideo), i * kStep);
  EXPECT_EQ(Take(kVideo), E_OUTOFMEMORY);
  // Twenty times the pause of that retry.
  EXPECT_FALSE(context_->readAfterLoss.Wait(Deadline(200ms))) << "read on past the packet lost";
  EXPECT_EQ(Take(kVideo), E_OUTOFMEMORY);
  splitter_->Reposition(kSecond, true);
  EXPECT_EQ(Take(kVideo), kSecond);
}

// Once the file has been read to its end, a request publishes the levels itself, as the thread that did so sleeps. A
// packet taken where that finds no memory is still handed out: none is lost on the way, and nothing throws. The levels
// are taken out of the options before each request, so that publishing them has to allocate, as the first publishing
// of a short file's levels does when a request comes before the thread's.
TEST_F(SplitterTest, APacketTakenAtTheEndIsHandedOutThoughItsLevelsFindNoMemory) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  constexpr int kPackets = 10;
  context_->videoEnd = context_->audioEnd = kPackets * kStep;
  Open();
  ASSERT_EQ(splitter_->WaitForPacket(kSubtitles, 60s, &abort_), kErrEndOfStream);
  for (int i = 0; i < kPackets; ++i) {
    RemoveNode(options_, u"buffer");
    RemoveNode(options_, u"info");
    HRESULT result = E_FAIL;
    {
      const FailingAllocations failing(0, UINT64_MAX);
      result = Guarded([&] { return splitter_->GetPacket(kVideo, 60s, &abort_, packet_); });
    }
    ASSERT_EQ(result, S_OK) << "0x" << std::hex << static_cast<uint32_t>(result);
    ASSERT_EQ(packet_->DecodingTime(), i * kStep);
  }
  EXPECT_EQ(Take(kVideo), kErrEndOfStream);
}

TEST_F(SplitterTest, AnAbortEndsTheWaitBehindAStuckSource) {
  context_->stallFrom = 0;
  Open();
  splitter_->Reposition(kSecond, true);
  const std::jthread host([&] { abort_.Set(); });
  EXPECT_EQ(Take(kVideo), E_ABORT);
}

TEST(BitrateCalc, MeasuresItsWindowWithoutTheNewestSample) {
  MBitrateCalc meter;
  meter.AddSample(0, 1000);
  EXPECT_EQ(meter.BitsPerSecond(), 0);
  meter.AddSample(kSecond, 500);
  EXPECT_EQ(meter.BitsPerSecond(), 8000);
  meter.AddSample(kNoTime, 500);
  EXPECT_EQ(meter.BitsPerSecond(), 12000);
  meter.AddSample(3 * kSecond, 500);
  EXPECT_EQ(meter.BitsPerSecond(), 0);

  // A time that runs backwards must not keep the samples before it for ever.
  for (int i = 0; i < 70'000; ++i) meter.AddSample(0, 1);
  meter.AddSample(kSecond, 1);
  EXPECT_EQ(meter.BitsPerSecond(), 8 * 65'535);
}

}  // namespace
}  // namespace drevo
