/*
 * Runs the read-write lock, the guarded pointer, the worker thread and the job queue on real
 * threads. The stress tests share OnThreads, which runs one function on several threads and
 * returns when all have ended. Other tests hold a thread at a known point with an event, so that
 * its state can be checked while it waits.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/auto_obj_base.h"
#include "core/guarded_ptr.h"
#include "core/locks.h"
#include "core/ordered_jobs.h"
#include "core/worker_thread.h"

namespace drevo {
namespace {

void OnThreads(int count, const std::function<void(int)>& work) {
  // Each jthread joins in its destructor, so leaving the function waits for all the work.
  std::vector<std::jthread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(work, i);
}

/// What another thread gets without waiting.
bool CanHold(CRWSynchroLiteBase& lock, bool write) {
  // Asked on a thread of its own, because the caller may hold the lock already and would then only
  // nest.
  return std::async(std::launch::async, [&] { return bool(CRWSynchroLiteGuard(&lock, write, 0, false)); }).get();
}

TEST(ReadWriteLock, AWriterNestsWritesAndReads) {
  CRWSynchroLiteRW lock;
  {
    const CRWSynchroLiteGuard tagged(&lock, true, 42);
    {
      const ReadGuard read(lock);
      const CRWSynchroLiteGuard nested(&lock, true, 43);
    }
    EXPECT_FALSE(CanHold(lock, false));
  }
  uint64_t tag = 0;
  // The tag read back is that of the last write taken, the nested 43, not the outer 42.
  lock.LockRead(true, &tag);
  EXPECT_EQ(tag, 43u);
  EXPECT_TRUE(CanHold(lock, false));
  EXPECT_FALSE(CanHold(lock, true));
  lock.UnlockRead();
  EXPECT_TRUE(CanHold(lock, true));
}

TEST(ReadWriteLock, NestedReadsPassWaitingWritersAndSeeWholeWrites) {
  CRWSynchroLiteRW lock;
  int a = 0, b = 0;
  OnThreads(6, [&](int thread) {
    for (int i = 0; i < 2000; ++i) {
      if (thread % 2) {
        const WriteGuard write(lock);
        ++a;
        const ReadGuard read(lock);
        ++b;
      } else {
        // If a waiting writer could stop the inner read, the writer would wait for the outer read
        // and the reader for the writer, and neither would move.
        const ReadGuard outer(lock), inner(lock);
        ASSERT_EQ(a, b);
      }
    }
  });
  EXPECT_EQ(a, 6000);
}

TEST(GuardedPtr, ReleasesOutsideItsLockWhileOthersRead) {
  struct Item : AutoObjBase {
    Item(CSRWComPtr<Item>& itsHolder, std::atomic<int>& count) : holder(itsHolder), alive(count) { ++alive; }
    ~Item() override {
      // Goes back to the holder, so the last reference has to be dropped after Assign or Reset has
      // let go of the holder's lock.
      holder.Get();
      --alive;
    }
    CSRWComPtr<Item>& holder;
    std::atomic<int>& alive;
  };
  CSRWComPtr<Item> holder;
  std::atomic<int> alive = 0;
  OnThreads(4, [&](int) {
    for (int i = 0; i < 2000; ++i) {
      holder.Assign(MakeCounted<Item>(holder, alive));
      ASSERT_GT(holder.Get()->alive, 0);
    }
  });
  // The counter is destroyed before the holder, so no item may stay in the holder past this point.
  holder.Reset();
  EXPECT_EQ(alive, 0);
}

TEST(WorkerThread, StopTimesOutOnAThreadThatIsBusyAndFinishesLater) {
  CWorkerThread worker;
  EXPECT_EQ(worker.Stop(), S_FALSE);
  EXPECT_FALSE(worker.Wake());

  CEvent release(CEvent::kManualReset);
  // Waits on the test's event, not the worker's, so a request to stop cannot end it before release
  // is set.
  ASSERT_EQ(worker.Start([&] { return release.Wait() && worker.IsCurrentThread() ? E_ABORT : E_FAIL; }), S_OK);
  EXPECT_EQ(worker.GetState(), CWorkerThread::State::kRunning);
  EXPECT_EQ(worker.Stop(5ms), kErrTimeout);
  EXPECT_EQ(worker.GetState(), CWorkerThread::State::kStopping);

  release.Set();
  while (!worker.ExitCode()) SleepFor(1ms);
  EXPECT_EQ(worker.ExitCode(), E_ABORT);
  EXPECT_EQ(worker.Stop(), S_FALSE);
}

TEST(WorkerThread, AnyThreadMayStartStopAndWake) {
  CWorkerThread worker;
  std::atomic<int> running = 0;
  const auto procedure = [&] {
    // Four threads race to start and stop the worker, yet two procedures may never run at once.
    EXPECT_EQ(++running, 1);
    while (worker.ShouldRun()) worker.WakeEvent().Wait();
    --running;
    return S_OK;
  };
  OnThreads(4, [&](int) {
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(worker.Start(procedure), S_OK);
      worker.Wake();
      worker.GetState();
      EXPECT_TRUE(Succeeded(worker.Stop()));
    }
  });
  EXPECT_EQ(running, 0);
}

TEST(WorkerThread, WarnsWhenDestroyedWhileRunning) {
  // Static, so that the hook can use it without a capture.
  static std::string shown;
  const auto before = SetThreadWarningHook([](auto caption, auto text) { shown.append(caption).append(text); });
  {
    CWorkerThread worker;
    worker.Start([&] { return worker.WakeEvent().Wait() ? S_OK : E_FAIL; });
  }
  SetThreadWarningHook(before);
  EXPECT_TRUE(shown.starts_with("WARNING !!! Thread not stopped.WARNING !!! Thread ")) << shown;
  EXPECT_NE(shown.find("NOT STOPPED before destroying.\n\nEXE: /"), shown.npos) << shown;
}

TEST(OrderedJobs, ResultsComeInTheOrderTheJobsStartedWhicheverFinishesFirst) {
  // The events are declared before the jobs and so outlive them, since the jobs hold references to
  // them.
  CEvent gate(CEvent::kManualReset);
  CEvent laterDone[2] = {CEvent(CEvent::kManualReset), CEvent(CEvent::kManualReset)};
  OrderedJobs<int> jobs;
  jobs.Start([&] {
    gate.Wait();
    return 0;
  });
  for (int i = 1; i <= 2; ++i) {
    jobs.Start([&, i] {
      laterDone[i - 1].Set();
      return i;
    });
  }
  for (CEvent& done : laterDone) ASSERT_TRUE(done.Wait(60s));

  EXPECT_FALSE(jobs.IsFrontDone());
  EXPECT_EQ(jobs.TakeFront(0ms), std::nullopt) << "a job that has not finished";
  EXPECT_EQ(jobs.Size(), 3u);
  gate.Set();
  for (int i = 0; i <= 2; ++i) EXPECT_EQ(jobs.TakeFront(), i);
  EXPECT_TRUE(jobs.IsEmpty());
  EXPECT_EQ(jobs.TakeFront(), std::nullopt);
}

}  // namespace
}  // namespace drevo
