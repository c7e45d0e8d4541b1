/*
 * Runs a procedure on a background thread that others can start, wake, stop and query. Each run
 * has its own shared `Thread` object; callers copy the pointer under `guard_` and then wait for
 * `ended` without the mutex. A finished run stays stored with its exit code until Stop, or the
 * next Start, joins and drops it.
 */
#include "core/worker_thread.h"

#include "platform/com/errors.h"
#include "platform/os/process.h"
#include "platform/sync/thread.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

void WarnOnStandardError(std::string_view caption, std::string_view text) {
  WriteToStandardError(std::string(caption).append("\n").append(text).append("\n"));
}

std::atomic<ThreadWarningHook> warningHook = WarnOnStandardError;

void WarnNotStopped(uint32_t id) {
  warningHook.load()("WARNING !!! Thread not stopped.",
                     Format("WARNING !!! Thread %04X(%d) NOT STOPPED before destroying.\n\nEXE: %s\nDLL: %s", id, id,
                            ToUtf8(ExecutablePath()).c_str(), ToUtf8(ModulePath()).c_str()));
}

}  // namespace

/// One run of a procedure. Shared, so that several callers can wait for the same end without holding the guard.
struct CWorkerThread::Thread {
  OwnThread handle;
  std::atomic<uint32_t> id = 0;
  HRESULT exitCode = S_OK;  ///< Valid once `ended` is set.
  CEvent ended{CEvent::kManualReset};
};

CWorkerThread::~CWorkerThread() {
  if (const auto thread = Current(); thread && !thread->ended.IsSet()) {
    // The new thread stores its id itself, so this waits until there is one to show in the
    // warning.
    thread->id.wait(0);
    WarnNotStopped(thread->id);
  }
  Stop();
}

HRESULT CWorkerThread::Start(std::function<HRESULT()> procedure) {
  if (!procedure) return E_INVALIDARG;
  std::unique_lock lock(guard_);
  // Stop locks the guard itself, so it has to be released here. Another caller may start a thread
  // in that gap, hence the loop.
  while (thread_) {
    lock.unlock();
    Stop();
    lock.lock();
  }
  // The event may still be set from stopping a run that did not wait on it again, and would wake
  // the new procedure for nothing.
  wake_.Reset();
  // A thread that the system cannot start (EAGAIN) wants memory, or a limit of the process, that has run out.
  const HRESULT started = Guarded([&] {
    auto thread = std::make_shared<Thread>();
    // A plain reference to the `Thread` is enough, because `thread_` is dropped only after the
    // join in Stop.
    thread->handle = OwnThread([this, &self = *thread, procedure = std::move(procedure)] {
      self.id = CurrentThreadId();
      self.id.notify_all();
      // Passing through the guard holds the procedure back until Start has stored the thread and the run flag.
      Current();
      self.exitCode = Guarded(procedure);
      self.ended.Set();
    });
    thread_ = std::move(thread);
    run_ = true;
    return S_OK;
  });
  return started == kErrBusy ? E_OUTOFMEMORY : started;
}

HRESULT CWorkerThread::Stop(Deadline deadline) {
  std::unique_lock lock(guard_);
  // The flag is cleared before the event is set, so that a procedure woken by it finds
  // `ShouldRun()` false.
  run_ = false;
  const std::shared_ptr<Thread> thread = thread_;
  if (!thread) return S_FALSE;
  // Taken before the wake, to tell a run that had already finished from one that this call ended.
  const bool hadEnded = thread->ended.IsSet();
  wake_.Set();
  lock.unlock();

  if (!thread->ended.Wait(deadline)) return kErrTimeout;

  lock.lock();
  // Of several callers that waited for the same run, the first one here joins it. The others find
  // `thread_` empty or already holding a newer run, which they must leave alone.
  if (thread_ == thread) {
    thread->handle.Join();
    thread_.reset();
  }
  return hadEnded ? S_FALSE : S_OK;
}

void CWorkerThread::RequestStop() {
  const std::scoped_lock lock(guard_);
  run_ = false;
  wake_.Set();
}

bool CWorkerThread::Wake() {
  if (!Current()) return false;
  wake_.Set();
  return true;
}

CWorkerThread::State CWorkerThread::GetState() const {
  const std::shared_ptr<Thread> thread = Current();
  if (!thread || thread->ended.IsSet()) return State::kNone;
  return run_ ? State::kRunning : State::kStopping;
}

std::optional<HRESULT> CWorkerThread::ExitCode() const {
  const std::shared_ptr<Thread> thread = Current();
  if (!thread || !thread->ended.IsSet()) return std::nullopt;
  return thread->exitCode;
}

bool CWorkerThread::IsCurrentThread() const {
  const std::scoped_lock lock(guard_);
  return thread_ && thread_->handle.IsCurrent();
}

std::shared_ptr<CWorkerThread::Thread> CWorkerThread::Current() const {
  const std::scoped_lock lock(guard_);
  return thread_;
}

void CWorkerThreadArray::StopAll() {
  // All are asked before any is waited for, so they wind down side by side: three workers that
  // need 100 ms each take about 100 ms together, not 300.
  for (CWorkerThread& worker : workers_) worker.RequestStop();
  for (CWorkerThread& worker : workers_) worker.Stop();
}

ThreadWarningHook SetThreadWarningHook(ThreadWarningHook hook) { return warningHook.exchange(hook); }

}  // namespace drevo
