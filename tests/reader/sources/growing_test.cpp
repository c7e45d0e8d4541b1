/*
 * Plays a recording that is still being written, and checks when the context takes it for growing
 * and when for finished. Recording writes the packets of a clip on demand to a data file with an
 * index and a header beside it, and MIndexedContext2 reads them back. Tests compare the packets
 * read with those recorded, then look at the kind, the length and the files left. Others feed
 * WriterWatch made-up looks, check seeks against a plain search, or damage the index.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/sync/clock.h"
#include "reader/sources/growing/indexed_context.h"
#include "support/clip.h"
#include "support/failing_reads.h"
#include "support/mutation.h"
#include "support/recording.h"

namespace drevo::test {
namespace {

/// With its audio, over 600 packets.
Path LongGopClip() {
  // The high threshold keeps scene changes from adding key frames, so they lie up to 200 pictures
  // apart and a seek may have to go back a long way.
  return MakeClip({.name = "recorded.mov",
                   .options = "-c:v mpeg2video -g 200 -bf 2 -sc_threshold 1000000000 -c:a pcm_s16le",
                   .frames = 480,
                   .width = 32,
                   .height = 32,
                   .audioChannels = 1,
                   .sampleRate = 8000});
}

class GrowingTest : public testing::Test {
 protected:
  HRESULT Open() { return context_->Open(data_.u16string(), nullptr); }

  // Takes the next packet from the context, so calls must follow the recorded order unless a seek
  // comes between.
  testing::AssertionResult ReadsPacket(size_t index) {
    ComPtr<MPacket> packet;
    const HRESULT result = context_->ReadPacket(packet, 0);
    const RecordedPacket& wanted = recording_.packets.at(index);
    if (result == S_OK && packet->StreamIndex() == wanted.stream && packet->Av().pts == wanted.pts &&
        packet->Av().dts == wanted.dts && packet->Av().duration == wanted.duration &&
        packet->IsKeyFrame() == wanted.isKey && std::ranges::equal(packet->Payload(), wanted.payload)) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "packet " << index << ", result " << std::hex << result;
  }

  HRESULT ReadResult() {
    ComPtr<MPacket> packet;
    return context_->ReadPacket(packet, 0);
  }

  // The order counts: data_ is built from folder_ and recording_ from data_, and destruction in
  // reverse lets go of the context before the folder.
  const ScratchDir folder_;
  const Path data_ = folder_ / "take.mov";
  Recording recording_{LongGopClip(), data_};
  const ComPtr<MIndexedContext2> context_ = MakeCounted<MIndexedContext2>();
};

TEST_F(GrowingTest, FollowsTheWriterAndCleansUpOnlyAfterIt) {
  recording_.Write(10);
  ASSERT_EQ(Open(), S_OK);
  for (size_t i = 0; i < 10; ++i) ASSERT_TRUE(ReadsPacket(i));
  const Time start = MonotonicNow();
  EXPECT_EQ(ReadResult(), AVERROR_EOF);
  // Even with a timeout of 0, a read at the end of a growing recording must wait 320 ms before it
  // reports the end.
  EXPECT_GE(MonotonicNow() - start, 320 * kMillisecond);
  EXPECT_EQ(context_->GetKind(), kContextGrowing);
  context_->Close();
  ASSERT_TRUE(exists(recording_.index) && exists(recording_.header));

  ASSERT_EQ(Open(), S_OK);
  {
    // The thread is joined at the end of the block, so Finish has returned before the read after
    // it expects the end.
    const std::jthread writer([&] {
      recording_.Write();
      recording_.Finish();
    });
    for (size_t i = 0; i < recording_.packets.size(); ++i) ASSERT_TRUE(ReadsPacket(i));
  }
  EXPECT_EQ(ReadResult(), AVERROR_EOF);
  EXPECT_EQ(context_->GetKind(), kContextGrowingComplete);
  const auto lastPicture = std::find_if(recording_.packets.rbegin(), recording_.packets.rend(),
                                        [](const RecordedPacket& packet) { return packet.stream == 0; });
  const ComPtr<AVFormatContextFFM> header = context_->GetFormatContext();
  EXPECT_EQ(header->GrownLength(), TimestampTo100ns(lastPicture->pts, header->Stream(0)->time_base));

  context_->Close();
  EXPECT_TRUE(exists(data_) && !exists(recording_.index) && !exists(recording_.header));
}

// The reading thread and the one that watches the length both look at the index. A look that read it before the writer
// finished, and publishes what it found only after another look found the recording finished, leaves the length at
// what it found, since a finished recording is not looked at again: its index read is made slow for the other's look.
TEST_F(GrowingTest, AnEarlierLookAtTheIndexLeavesTheLengthThatALaterOneFound) {
  constexpr size_t kWrittenAtFirst = 300;
  recording_.Write(kWrittenAtFirst);
  ASSERT_EQ(Open(), S_OK);
  const ComPtr<AVFormatContextFFM> header = context_->GetFormatContext();
  {
    // The look reads the last entries of the index, which lie behind its first 8 bytes.
    const SlowRead slow(recording_.index, 8 + IndexEntry::kBytes, UINT64_MAX, std::chrono::seconds(1));
    // Joined before the slow read is lifted and before the checks below, so its late findings are
    // in by then. The loop makes sure that its read began before the rest is written.
    const std::jthread earlier([&] { context_->Refresh(); });
    while (!SlowRead::Begun()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    recording_.Write();
    recording_.Finish();
    EXPECT_EQ(context_->Refresh(), S_OK);
  }
  EXPECT_EQ(context_->GetKind(), kContextGrowingComplete);
  const auto lastPicture = std::find_if(recording_.packets.rbegin(), recording_.packets.rend(),
                                        [](const RecordedPacket& packet) { return packet.stream == 0; });
  EXPECT_EQ(header->GrownLength(), TimestampTo100ns(lastPicture->pts, header->Stream(0)->time_base));
}

// Where the system cannot tell whether a recording has a writer, it is finished once data and index stay the same for
// a while: not surely, so its side files stay. Once finished, it stays so.
TEST(WriterWatch, TakesARecordingThatStoppedGrowingForFinished) {
  constexpr Time kQuiet = WriterWatch::kQuietSpan;
  // The second look comes just too early; the third finds more bytes and the fourth more entries,
  // so each starts the quiet span anew. From the fourth, at 2 * kQuiet - 1, to 4 * kQuiet nothing
  // changes, which is long enough. The kYes in between answers unfinished but does not restart the
  // span.
  const struct {
    Writing answer;
    int64_t bytes, entries;
    Time at;
    bool finished, sure;
  } looks[] = {
      {Writing::kUnknown, 100, 5, 0, false, false},
      {Writing::kUnknown, 100, 5, kQuiet - 1, false, false},
      {Writing::kUnknown, 200, 5, kQuiet, false, false},
      {Writing::kUnknown, 200, 6, 2 * kQuiet - 1, false, false},
      {Writing::kYes, 200, 6, 4 * kQuiet, false, true},
      {Writing::kUnknown, 200, 6, 4 * kQuiet, true, false},
      {Writing::kNo, 300, 7, 4 * kQuiet, true, true},
      // An answer given before the writer left, whose look comes in last.
      {Writing::kYes, 300, 7, 4 * kQuiet, true, true},
      {Writing::kUnknown, 300, 8, 4 * kQuiet, true, true},
  };
  WriterWatch watch;
  for (int row = 0; const auto& [answer, bytes, entries, at, finished, sure] : looks) {
    const WriterVerdict verdict = watch.Look(answer, bytes, entries, at);
    EXPECT_EQ(std::pair(verdict.finished, verdict.sure), std::pair(finished, sure)) << row++;
  }
}

TEST_F(GrowingTest, SeeksAsALinearSearchDoes) {
  recording_.Write();
  ASSERT_GT(recording_.packets.size(), 600u);
  ASSERT_EQ(Open(), S_OK);
  const AVRational timeBase = context_->GetFormatContext()->Stream(0)->time_base;
  for (Time target = 0; target < 20 * kSecond; target += 40 * kMillisecond) {
    size_t expected = 0;
    // Keeps the last match, and leaves out the last four packets as places to land. A target of 0,
    // or one with no key picture before it, expects packet 0.
    for (size_t i = 0; target > 0 && i + 4 < recording_.packets.size(); ++i) {
      const RecordedPacket& packet = recording_.packets[i];
      if (packet.stream == 0 && packet.isKey && TimestampTo100ns(packet.pts, timeBase) <= target) expected = i;
    }
    context_->Seek(target, 0, true);
    ASSERT_TRUE(ReadsPacket(expected)) << target;
  }
}

TEST_F(GrowingTest, PassesOverDamagedEntriesAndNeverMakesUpBytes) {
  // The clip has streams 0 and 1 only, so these entries, like the one of negative size, are passed
  // over without a failed read.
  for (const int stream : {-1, 2, 30000}) recording_.WriteEntry({.stream = stream}, 0, 1);
  recording_.WriteEntry({}, 0, -5);
  recording_.Write(1);
  // This entry and the next name bytes that the data file does not hold: each costs one E_FAIL,
  // and reading then goes on to packet 1.
  recording_.WriteEntry({}, 1, INT32_MAX);
  recording_.WriteEntry({}, UINT64_MAX, 1);
  recording_.Write(1);
  AppendBytes(recording_.index, Bytes(17));
  recording_.Finish();

  ASSERT_EQ(Open(), S_OK);
  EXPECT_TRUE(ReadsPacket(0));
  EXPECT_EQ(ReadResult(), E_FAIL);
  EXPECT_EQ(ReadResult(), E_FAIL);
  EXPECT_TRUE(ReadsPacket(1));
  EXPECT_EQ(ReadResult(), AVERROR_EOF);
}

TEST_F(GrowingTest, SurvivesAnyIndex) {
  recording_.Write(40);
  recording_.Finish();
  const Bytes index = ReadBytes(recording_.index), header = ReadBytes(recording_.header);
  // Wrong letters, wrong bytes behind the right letters, and a head of only four bytes must each
  // be refused at open.
  for (const std::string_view head : {"MIDY\4\1\1\1", "MIDX\xFF\xFF\xFF\x7F", "MIDX"}) {
    WriteBytes(recording_.index, AsBytes(head));
    EXPECT_EQ(Open(), kErrBadIndexFile);
  }
  const auto play = [&](std::span<const uint8_t> damaged) {
    // Closing a finished recording removes its side files, so it comes before both are written
    // again.
    context_->Close();
    WriteBytes(recording_.header, header);
    WriteBytes(recording_.index, damaged);
    if (Failed(Open())) return;
    context_->Seek(kSecond / 2, 0, true);
    // Only the end stops the loop, so a read that fails on a damaged entry must still move past
    // it.
    while (ReadResult() != AVERROR_EOF) {
    }
  };
  ForEachMutation(index, play, {.count = 100});
}

}  // namespace
}  // namespace drevo::test
