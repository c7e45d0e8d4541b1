#include "platform/sync/thread_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/com/errors.h"
#include "platform/com/module_lock.h"
#include "platform/sync/clock.h"
#include "platform/sync/thread.h"

namespace drevo {
namespace {

class ThreadPool {
 public:
  /// Never destroyed: its threads may outlive the static destructors.
  static ThreadPool& Instance() {
    static auto* const pool = new ThreadPool;
    return *pool;
  }

  void Queue(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    if (items_.size() >= idleThreads_) {
      OwnThread([this] { Serve(); }).Detach();
      ++idleThreads_;
    }
    items_.push_back({{}, std::move(work)});
    lock.unlock();
    queued_.notify_one();
  }

 private:
  static constexpr auto kIdleLifetime = 5s;

  struct Item {
    ModuleLock moduleLock;  // First, so that it is released after what `work` owns.
    std::function<void()> work;
  };

  void Serve() {
    std::unique_lock lock(mutex_);
    while (queued_.wait_for(lock, kIdleLifetime, [this] { return !items_.empty(); })) {
      --idleThreads_;
      {
        const Item item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        Guarded([&] {
          item.work();
          return S_OK;
        });
      }
      lock.lock();
      ++idleThreads_;
    }
    --idleThreads_;
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Item> items_;
  size_t idleThreads_ = 0;
};

/// The calls of one RunInParallel, taken by whichever thread comes first. A thread that comes too late finds none
/// left, so the caller never waits for a thread that has not started.
class ParallelCalls : public std::enable_shared_from_this<ParallelCalls> {
 public:
  ParallelCalls(int count, int helpers, const std::function<void(int)>& work)
      : count_(count), work_(work), unrecruited_(helpers), unfinished_(count) {}

  /// Queues up to `most` of the helpers still wanted, and each helper two more as it starts, so that they come up as a
  /// tree. On a busy machine the pool's lock is often held by a thread that has lost its processor, and a caller that
  /// queued every helper itself would wait for that lock longer than the calls take.
  void Recruit(int most) {
    for (int i = 0; i < most && next_ < count_ && unrecruited_.fetch_sub(1) > 0; ++i) {
      // Where no thread can be had, those at work make the calls.
      Guarded([&] {
        return QueueWork([calls = shared_from_this()] {
          calls->Recruit(2);
          calls->Help();
        });
      });
    }
  }

  void Help() {
    for (int index; (index = next_++) < count_;) {
      work_(index);
      if (--unfinished_ == 0) unfinished_.notify_one();
    }
  }

  void WaitUntilFinished() const {
    while (const int unfinished = unfinished_) unfinished_.wait(unfinished);
  }

 private:
  const int count_;
  const std::function<void(int)>& work_;  ///< Used only while a call is left, which is before the caller returns.
  std::atomic<int> next_ = 0;
  std::atomic<int> unrecruited_;
  std::atomic<int> unfinished_;
};

/// Non-null for a thread while it runs work that WaitForPoolWork handed to the pool. A key of the thread library's
/// rather than a `thread_local`: the module is loaded at run time, so its own thread-locals live in dynamic TLS, whose
/// blocks the address sanitizer's leak check reads as garbage when it walks the threads at the process's exit.
class LeftBehindMark {
 public:
  LeftBehindMark() : made_(pthread_key_create(&key_, nullptr) == 0) {}
  ~LeftBehindMark() {
    if (made_) pthread_key_delete(key_);
  }
  LeftBehindMark(const LeftBehindMark&) = delete;
  LeftBehindMark& operator=(const LeftBehindMark&) = delete;

  bool IsSet() const { return made_ && pthread_getspecific(key_) != nullptr; }
  void Set(bool on) {
    if (made_) pthread_setspecific(key_, on ? this : nullptr);
  }

 private:
  pthread_key_t key_{};
  const bool made_;
};

LeftBehindMark& TheLeftBehindMark() {
  static LeftBehindMark mark;
  return mark;
}

}  // namespace

bool RunsWorkLeftBehind() { return TheLeftBehindMark().IsSet(); }

LeftBehindScope::LeftBehindScope() : outer_(RunsWorkLeftBehind()) { TheLeftBehindMark().Set(true); }

LeftBehindScope::~LeftBehindScope() { TheLeftBehindMark().Set(outer_); }

HRESULT QueueWork(std::function<void()> work) {
  return Guarded([&] {
    ThreadPool::Instance().Queue(std::move(work));
    return S_OK;
  });
}

void RunInParallel(int count, const std::function<void(int)>& work) {
  if (count < 1) return;
  if (count == 1) return work(0);
  const auto calls = std::make_shared<ParallelCalls>(count, std::min(count, ProcessorCount()) - 1, work);
  calls->Recruit(1);
  calls->Help();
  calls->WaitUntilFinished();
}

int ProcessorCount() {
  static const int count = [] {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
  }();
  return count;
}

}  // namespace drevo
