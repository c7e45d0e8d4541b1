// The owner of a background thread, with its run flag and wake event.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "drevo/result.h"
#include "platform/sync/event.h"

namespace drevo {

/// The procedure waits on WakeEvent(), looks at ShouldRun() after every wake and returns once that is false. A thread
/// is never killed, so whatever else it blocks in, its owner must abort before Stop. Any thread may call, but only
/// others may Stop.
class CWorkerThread {
 public:
  enum class State { kNone, kRunning, kStopping };

  CWorkerThread() = default;
  /// Stops the thread. That it still runs is a fault of the owner, and a warning is shown.
  ~CWorkerThread();

  /// Stops the thread before, then runs `procedure`. Its result, or that of what it throws, is the exit code.
  HRESULT Start(std::function<HRESULT()> procedure);

  /// Clears the run flag, wakes the thread and waits for its end. S_FALSE when none ran. kErrTimeout when it outlives
  /// the deadline; a later Stop can then finish the job.
  HRESULT Stop(Deadline deadline = Deadline::Never());

  /// The first half of Stop: clears the run flag and wakes the thread, without waiting.
  void RequestStop();

  /// False when there is no thread to wake.
  bool Wake();

  State GetState() const;
  /// What the procedure answered; nothing while it runs and after Stop.
  std::optional<HRESULT> ExitCode() const;
  /// Whether the caller is the worker itself.
  bool IsCurrentThread() const;

  bool ShouldRun() const { return run_; }
  CEvent& WakeEvent() { return wake_; }

 private:
  struct Thread;
  std::shared_ptr<Thread> Current() const;

  mutable std::mutex guard_;
  std::shared_ptr<Thread> thread_;
  std::atomic<bool> run_ = false;
  CEvent wake_{CEvent::kAutoReset};
};

/// A fixed set of workers that stop together.
class CWorkerThreadArray {
 public:
  explicit CWorkerThreadArray(size_t count) : workers_(count) {}
  ~CWorkerThreadArray() { StopAll(); }

  size_t Size() const { return workers_.size(); }
  CWorkerThread& operator[](size_t index) { return workers_[index]; }
  void StopAll();

 private:
  std::vector<CWorkerThread> workers_;
};

/// Shows the warning about a thread that was not stopped. It must not block.
using ThreadWarningHook = void (*)(std::string_view caption, std::string_view text);

/// Replaces the hook, which at first writes to standard error, and gives the one before.
ThreadWarningHook SetThreadWarningHook(ThreadWarningHook hook);

}  // namespace drevo
