#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <thread>

#include "platform/com/module_lock.h"
#include "platform/sync/alarm.h"
#include "platform/sync/event.h"
#include "platform/sync/thread_pool.h"

namespace drevo {
namespace {

void WaitUntilThePoolIsDone() {
  while (IsModuleLocked()) SleepFor(1ms);
}

TEST(Event, WaitForAnyPrefersTheFirstAndTakesOnlyThat) {
  CEvent first(CEvent::kAutoReset), second(CEvent::kAutoReset), lasting(CEvent::kManualReset, true);
  second.Set();
  first.Set();
  first.Set();
  for (CEvent* expected : {&first, &second, &lasting, &lasting}) {
    EXPECT_EQ(WaitForAny({nullptr, &first, &second, &lasting}, 0ms), expected);
  }
  CEvent* const both[] = {&lasting, &first};
  EXPECT_FALSE(WaitForAll(both, 0ms));
  first.Set();
  EXPECT_TRUE(WaitForAll(both, 0ms));
}

TEST(Event, AWaitLastsUntilItsDeadline) {
  CEvent never(CEvent::kManualReset);
  const Time start = MonotonicNow();
  EXPECT_FALSE(never.Wait(20ms));
  EXPECT_GE(MonotonicNow() - start, 20 * kMillisecond);
  EXPECT_TRUE(Deadline(Ticks::max()).IsNever());
  EXPECT_TRUE(Deadline(Ticks::min()).HasPassed());
}

TEST(Event, NoWakeIsLostOrDoubled) {
  constexpr int kRounds = 5000;
  CEvent ping(CEvent::kAutoReset), pong(CEvent::kAutoReset), stop(CEvent::kManualReset);
  int answers = 0;
  const auto answer = [&] {
    while (WaitForAny({&stop, &ping}) == &ping) {
      ++answers;
      pong.Set();
    }
  };
  {
    const std::jthread one(answer), two(answer);
    for (int i = 0; i < kRounds; ++i) {
      ping.Set();
      pong.Wait();
    }
    stop.Set();
  }
  EXPECT_EQ(answers, kRounds);
}

TEST(Alarm, SetsItsEventAtItsDeadlineInAnyOrderAndNeverAfterItsEnd) {
  CEvent late(CEvent::kManualReset), probe(CEvent::kManualReset), early(CEvent::kManualReset),
      ended(CEvent::kManualReset), after(CEvent::kManualReset), never(CEvent::kManualReset);
  const Alarm lasting(late, 1h);
  const Alarm endless(never, Deadline::Never());
  {
    // Once this one has been set, the clock sleeps for the one that lasts, or for its look a few seconds on.
    const Alarm first(probe, 5ms);
    ASSERT_TRUE(probe.Wait(5s));
  }
  // Armed after one that falls due much later, this one has to wake the clock, well before it would look again.
  const Time start = MonotonicNow();
  const Alarm soon(early, 20ms);
  ASSERT_TRUE(early.Wait(2s));
  EXPECT_GE(MonotonicNow() - start, 20 * kMillisecond);
  std::optional<Alarm> gone(std::in_place, ended, 10ms);
  gone.reset();
  // Had it stayed armed, the one ended before would have been set first.
  const Alarm behind(after, 30ms);
  ASSERT_TRUE(after.Wait(5s));
  EXPECT_FALSE(ended.IsSet());
  EXPECT_FALSE(late.IsSet());
  EXPECT_FALSE(never.IsSet());
}

TEST(ThreadPool, GrowsForItemsThatBlockAndKeepsTheModuleLocked) {
  constexpr int kItems = 40;
  std::latch allRunning(kItems + 1);
  const auto owned = std::make_shared<int>();
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(QueueWork([&, owned] { allRunning.arrive_and_wait(); }), S_OK);
  EXPECT_TRUE(IsModuleLocked());
  allRunning.arrive_and_wait();
  WaitUntilThePoolIsDone();
  EXPECT_EQ(owned.use_count(), 1);
}

// A caller that has its result holds the last of what it shared with the work: a hold that the pool's thread let go
// only later would run its destructor after the caller had gone on, and perhaps let go of what it speaks to.
TEST(ThreadPool, AWaitedWorkLetsGoOfWhatItOwnsBeforeItsResultComes) {
  struct SlowToGo {
    std::atomic<bool>& gone;
    ~SlowToGo() {
      SleepFor(50ms);
      gone = true;
    }
  };
  std::atomic<bool> gone = false;
  HRESULT givenUp = E_FAIL;
  const std::optional<int> result = WaitForPoolWork([held = std::make_shared<const SlowToGo>(gone)] { return 7; },
                                                    Deadline::Never(), [] { return false; }, givenUp);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(givenUp, S_OK);
  EXPECT_TRUE(gone);
  WaitUntilThePoolIsDone();
}

TEST(ThreadPool, OnlyWorkThatMayBeLeftBehindIsMarkedSo) {
  const auto waitFor = [](std::function<bool()> work) {
    HRESULT givenUp = E_FAIL;
    const std::optional<bool> result = WaitForPoolWork(
        std::move(work), Deadline::Never(), [] { return false; }, givenUp);
    EXPECT_EQ(givenUp, S_OK);
    return result.value_or(false);
  };
  EXPECT_FALSE(RunsWorkLeftBehind());
  for (int round = 0; round < 4; ++round) {
    // A scope within the work, as a step of it marks its own, leaves the work marked.
    EXPECT_TRUE(waitFor([] {
      { const LeftBehindScope step; }
      return RunsWorkLeftBehind();
    }));
    // The thread that ran it goes back to the pool unmarked, for work whose caller waits for it to the end.
    std::promise<bool> plain;
    std::future<bool> marked = plain.get_future();
    ASSERT_EQ(QueueWork([&plain] { plain.set_value(RunsWorkLeftBehind()); }), S_OK);
    EXPECT_FALSE(marked.get());
  }
  EXPECT_FALSE(RunsWorkLeftBehind());
  WaitUntilThePoolIsDone();
}

TEST(ThreadPool, RunInParallelMakesEachCallOnce) {
  for (const int count : {0, 1, 2, 100}) {
    std::vector<int> calls(count);
    RunInParallel(count, [&](int index) { ++calls[index]; });
    EXPECT_EQ(calls, std::vector<int>(count, 1));
  }
  WaitUntilThePoolIsDone();
}

}  // namespace
}  // namespace drevo
