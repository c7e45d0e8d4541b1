// The worker and its fetches, on a source that does as it is told.

#include "reader/engine/decode_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/platform_service.h"
#include "host/host.h"
#include "props/props.h"

namespace drevo {
namespace {

constexpr FrameGrid kGrid = {400'000, true};
constexpr uint32_t kFrameBytes = 1024;

struct FakeSource final : FrameSource {
  HRESULT AssembleFrame(std::optional<Time> position, CEvent& abort, ComPtr<IPlatformFrame>& frame) override {
    if (position) ++seeks;
    if (!position) readsUntil.push_back(Until());
    const bool moves = position && (canSeek || next == 0);
    const int64_t index = moves ? std::min(kGrid.TimeToFrameIndex(*position), kCount - 1) : next;
    if (index == kCount) return kErrEndOfStream;
    if (index == failAt) return kErrConnectionLost;
    if (index == memoryFailsAt) {
      // As a read that found no memory, which cost the packets of a few frames.
      memoryFailsAt = -1;
      next = index + kLostToMemory;
      memoryFailed.Set();
      return E_OUTOFMEMORY;
    }
    if (!position && losesOnAbort && abort.IsSet()) {
      // As an assembly whose sound is broken off after its picture was decoded: the next frame read on is a later one.
      next = index + 1;
      ++lost;
      return E_ABORT;
    }
    if (index == stallAt) {
      stalled.Set();
      WaitForAny({&abort, &released});
      // Or the frame is made all the same, as by a decoder that does not look at its abort in time.
      if (givesUpAtStall && abort.IsSet()) return E_ABORT;
    }
    next = index + 1;
    GetPlatformFactory()->CreateFrame(kFrameBytes, frame.Put());
    const FrameTimeRecord record = {kGrid.Frames(index), kGrid.Frames(next)};
    return frame->SetTime(&record);
  }
  /// Lands on the key frame before the position, where that is not before `earliest`.
  HRESULT AssembleFrameFrom(Time position, Time earliest, CEvent& abort, ComPtr<IPlatformFrame>& frame) override {
    const int64_t wanted = std::min(kGrid.TimeToFrameIndex(position), kCount - 1);
    const int64_t key = keyEvery > 0 ? wanted / keyEvery * keyEvery : wanted;
    return AssembleFrame(kGrid.FrameIndexToTime(std::max(key, kGrid.TimeToFrameIndex(earliest))), abort, frame);
  }

  void AssembleUntil(std::optional<Time> last) override {
    const std::scoped_lock lock(untilMutex);
    until = last;
  }
  bool EndingRunCostsPlay() const override { return endingRunCostsPlay; }
  /// What AssembleUntil said last; the worker may say it again while the test looks.
  std::optional<Time> Until() {
    const std::scoped_lock lock(untilMutex);
    return until;
  }

  static constexpr int64_t kCount = 100;
  static constexpr int64_t kLostToMemory = 3;
  int64_t keyEvery = 0;  ///< 0: every frame is a key frame.
  std::atomic<bool> endingRunCostsPlay = true;
  /// Or, as a live stream, it goes on from where it stands after its first frame.
  bool canSeek = true;
  std::mutex untilMutex;
  std::optional<Time> until;  ///< Guarded by untilMutex.
  /// What AssembleUntil had said at each frame read on to; read once the fetch that wanted them has its frame.
  std::vector<std::optional<Time>> readsUntil;
  int64_t next = 0;
  std::atomic<int> seeks = 0;
  std::atomic<int64_t> failAt = -1;
  std::atomic<int64_t> memoryFailsAt = -1;  ///< Once.
  CEvent memoryFailed{CEvent::kManualReset};
  std::atomic<int64_t> stallAt = -1;
  std::atomic<bool> givesUpAtStall = false;
  std::atomic<bool> losesOnAbort = false;
  std::atomic<int> lost = 0;
  CEvent stalled{CEvent::kManualReset};
  CEvent released{CEvent::kManualReset};  ///< Ends a stall as its abort does.
};

class DecodeAheadTest : public testing::Test {
 protected:
  DecodeAheadTest() {
    RegisterHostClasses();
    worker_.Start();
  }

  /// The index of the frame, or the failure.
  int64_t Fetch(int index, bool neighbour = false, Deadline deadline = 60s, bool mayAssembleHere = false) {
    FrameCacheEntry entry;
    const HRESULT result = worker_.Fetch({{kGrid.FrameIndexToTime(index), neighbour},
                                          direction_,
                                          {kGrid, 3, 5, 10, 60 * kFrameBytes},
                                          deadline,
                                          mayAssembleHere},
                                         abort_, entry);
    return Failed(result) ? result : kGrid.TimeToFrameIndex(entry.record.start);
  }

  void WaitForLevel(int frames) const {
    while (Get(options_, u"buffer.frames", 0) != frames) SleepFor(1ms);
  }

  FakeSource source_;
  const XMLNodePtr options_ = CreateNode(u"options");
  DecodeAhead worker_{source_, options_};
  Direction direction_ = Direction::kForward;
  CEvent abort_{CEvent::kManualReset};
};

TEST_F(DecodeAheadTest, ReadsOnOverAShortJumpAndSeeksOverALongOne) {
  // Decoding ahead starts once play goes on from a jump.
  EXPECT_EQ(Fetch(10), 10);
  EXPECT_EQ(Fetch(11, true), 11);
  WaitForLevel(4);
  EXPECT_EQ(Fetch(17), 17);
  EXPECT_EQ(source_.seeks, 1);
  EXPECT_EQ(Fetch(28), 28);
  EXPECT_EQ(source_.seeks, 2);
}

// A host that scrubs wants the frame of each jump alone, also where a short jump reads on to it, and play that goes
// on from there wants all that follows.
TEST_F(DecodeAheadTest, AScrubReadsOnOnlyToItsFrame) {
  EXPECT_EQ(Fetch(10), 10);
  EXPECT_EQ(Fetch(30), 30);
  EXPECT_EQ(Fetch(33), 33);
  EXPECT_EQ(source_.seeks, 2);
  const std::vector<std::optional<Time>> toTheFrame(3, kGrid.FrameIndexToTime(33));
  EXPECT_EQ(source_.readsUntil, toTheFrame);

  EXPECT_EQ(Fetch(34, true), 34);
  WaitForLevel(4);
  EXPECT_EQ(source_.Until(), std::nullopt);
}

TEST_F(DecodeAheadTest, GoesBackwardsOneSeekToAStep) {
  direction_ = Direction::kReverse;
  EXPECT_EQ(Fetch(500), 99);
  for (int index = 98; index >= 0; --index) ASSERT_EQ(Fetch(index, index % 2), index);
  EXPECT_LE(source_.seeks, 11);
}

TEST_F(DecodeAheadTest, AStepBackwardsTakesInTheFramesOnTheWayToItsFirst) {
  direction_ = Direction::kReverse;
  // Sixty frames fill the memory of a step: it reaches back to the key frame of a group of 20, and into one of 100.
  for (const auto& [keyEvery, seeks] : {std::pair{20, 6}, {100, 3}}) {
    SCOPED_TRACE(keyEvery);
    source_.keyEvery = keyEvery;
    source_.seeks = 0;
    EXPECT_EQ(Fetch(500), 99);
    for (int index = 98; index >= 0; --index) ASSERT_EQ(Fetch(index, true), index);
    EXPECT_EQ(source_.seeks, seeks);
  }
}

TEST_F(DecodeAheadTest, AnAbandonedRequestLeavesNoFrameBehind) {
  EXPECT_EQ(Fetch(10), 10);
  source_.stallAt = 50;
  EXPECT_EQ(Fetch(50, false, 5ms), kErrTimeout);
  source_.stalled.Wait();
  abort_.Set();
  EXPECT_EQ(Fetch(50), E_ABORT);
  abort_.Reset();
  EXPECT_EQ(Fetch(11, true), 11);
  EXPECT_EQ(Fetch(12, true), 12);
}

// A fetch that reads on by itself and is broken off leaves the source at a frame that nobody knows; the frame
// it wanted is then reached by its position, never taken for the one after it, whether the fetch after it or the
// worker asks for it.
TEST_F(DecodeAheadTest, AReadOnThatIsBrokenOffGoesOnFromAPosition) {
  source_.losesOnAbort = true;
  for (const bool here : {true, false}) {
    SCOPED_TRACE(here);
    // With the worker stopped the source is always free, so that each fetch assembles its frame on its own thread;
    // a running worker might just then be looking for work, and the fetch would wait for it instead.
    worker_.Stop();
    const int jump = here ? 10 : 40;
    ASSERT_EQ(Fetch(jump, false, 10s, true), jump);
    abort_.Set();
    EXPECT_EQ(Fetch(jump + 1, true, 10s, true), E_ABORT);
    abort_.Reset();
    if (!here) worker_.Start();
    EXPECT_EQ(Fetch(jump + 1, true, 10s, here), jump + 1);
    EXPECT_EQ(Fetch(jump + 2, true, 10s, here), jump + 2);
  }
  EXPECT_EQ(source_.lost, 2);
}

TEST_F(DecodeAheadTest, AFailureReachesTheFetchThatNeedsTheFrameAndIsThenTriedAgain) {
  for (const Direction direction : {Direction::kForward, Direction::kReverse}) {
    direction_ = direction;
    const int step = direction == Direction::kForward ? 1 : -1;
    source_.failAt = 50 + 15 * step;
    int index = 50;
    int64_t got = Fetch(index);
    for (; got == index; got = Fetch(index, true)) index += step;
    EXPECT_EQ(got, kErrConnectionLost);

    source_.failAt = -1;
    EXPECT_EQ(Fetch(index, true), index);
  }
}

/// A worker of its own, started on `source`, and its fetches forwards.
struct WorkerOf {
  explicit WorkerOf(FakeSource& source) : worker(source, CreateNode(u"options")) {
    RegisterHostClasses();
    worker.Start();
  }

  /// The index of the frame, or the failure.
  int64_t Fetch(int index, bool neighbour) {
    FrameCacheEntry entry;
    const HRESULT result = worker.Fetch(
        {{kGrid.FrameIndexToTime(index), neighbour}, Direction::kForward, {kGrid, 3, 5, 10}}, abort, entry);
    return Failed(result) ? result : kGrid.TimeToFrameIndex(entry.record.start);
  }

  DecodeAhead worker;
  CEvent abort{CEvent::kManualReset};
};

// A jump after play is decoded for its frame alone where ending the run there costs play from there nothing; where
// play would decode again from a key frame, it is taken for the start of play, as a cue is, and so is a first position
// after the open, as a connection made again to go on with play asks for it.
TEST(DecodeAhead, AJumpAfterPlayEndsItsRunWhereThatCostsPlayNothing) {
  for (const bool costs : {true, false}) {
    SCOPED_TRACE(costs ? "ending costs play" : "ending costs nothing");
    FakeSource source;
    source.endingRunCostsPlay = costs;
    WorkerOf worker(source);
    EXPECT_EQ(worker.Fetch(10, false), 10);
    EXPECT_EQ(source.Until(), std::nullopt);
    EXPECT_EQ(worker.Fetch(11, true), 11);
    EXPECT_EQ(worker.Fetch(40, false), 40);
    EXPECT_EQ(source.Until(), costs ? std::nullopt : std::optional(kGrid.FrameIndexToTime(40)));
  }
}

// Memory runs out while frames are decoded ahead of the fetches, and the read costs the frames after those at hand.
// A source that seeks has the next frame from its position; one that cannot, as a live stream, loses frames, and
// the fetch that would have had the first of them says so, before the frames go on from where the source stands.
TEST(DecodeAhead, FramesLostAheadToMemoryAreToldWhereNoSeekBringsThemBack) {
  for (const bool canSeek : {true, false}) {
    SCOPED_TRACE(canSeek ? "a source that seeks" : "a live source");
    FakeSource source;
    source.canSeek = canSeek;
    WorkerOf worker(source);
    source.memoryFailsAt = 13;
    ASSERT_EQ(worker.Fetch(10, false), 10);
    ASSERT_EQ(worker.Fetch(11, true), 11);
    source.memoryFailed.Wait();
    EXPECT_EQ(worker.Fetch(12, true), 12);
    if (canSeek) {
      // The fetch may come while the failed job still ends, and hear of it.
      const int64_t next = worker.Fetch(13, true);
      EXPECT_EQ(next == E_OUTOFMEMORY ? worker.Fetch(13, true) : next, 13);
      EXPECT_EQ(worker.Fetch(14, true), 14);
    } else {
      EXPECT_EQ(worker.Fetch(13, true), E_OUTOFMEMORY);
      const int64_t after = worker.Fetch(13, true);
      EXPECT_GE(after, 13 + FakeSource::kLostToMemory);
      EXPECT_EQ(worker.Fetch(static_cast<int>(after) + 1, true), after + 1);
    }
  }
}

// A frame that the fetch assembles on its own thread, whose source waits on the abort alone, as a long group of
// pictures read from a mount that has stopped answering does: the deadline ends that wait, and the fetch says that its
// time ran out, whether the source then gives up (as the decoding of a long group of pictures does) or makes its frame
// all the same. A break says that it was broken off. The worker may take the job first, and the fetch then waits for
// it until the same ends.
TEST_F(DecodeAheadTest, TheDeadlineEndsAnAssemblyOnTheFetchingThread) {
  for (const bool givesUp : {false, true}) {
    SCOPED_TRACE(givesUp ? "the source gives up" : "the source makes its frame");
    source_.released.Reset();
    source_.givesUpAtStall = givesUp;
    source_.stallAt = 20;
    const int64_t late = Fetch(20, false, 50ms, /*mayAssembleHere=*/true);
    EXPECT_TRUE(source_.stalled.IsSet());
    EXPECT_TRUE(late == kErrTimeout || (!givesUp && late == 20)) << late;

    abort_.Reset();
    source_.stalled.Reset();
    source_.stallAt = 40;
    std::thread breaking([&] {
      source_.stalled.Wait();
      abort_.Set();
    });
    const int64_t broken = Fetch(40, false, 60s, /*mayAssembleHere=*/true);
    EXPECT_TRUE(broken == E_ABORT || (!givesUp && broken == 40)) << broken;
    breaking.join();
    abort_.Reset();
    source_.stallAt = -1;
    source_.released.Set();
    EXPECT_EQ(Fetch(40), 40);
  }
}

TEST_F(DecodeAheadTest, AnEndFoundLateMarksTheLastFrame) {
  EXPECT_EQ(Fetch(99), 99);
  EXPECT_EQ(Fetch(100, true), 99);
}

}  // namespace
}  // namespace drevo
