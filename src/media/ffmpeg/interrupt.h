// How a blocked FFmpeg call is stopped: by its time limit, or by an abort from another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "media/ffmpeg/api.h"

namespace drevo {

/// Shared by a source context and every input it opens. It stays set until it is lifted. Thread-safe.
class AbortFlag {
 public:
  /// Aborts for as long as it lives, and leaves what `Set` asked for, before or meanwhile, as it is.
  class Scope {
   public:
    explicit Scope(AbortFlag& flag) : flag_(flag) { ++flag_.scopes_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { --flag_.scopes_; }

   private:
    AbortFlag& flag_;
  };

  void Set(bool on) { requested_ = on; }
  bool IsSet() const { return requested_ || scopes_ > 0; }

 private:
  std::atomic<bool> requested_ = false;
  std::atomic<int> scopes_ = 0;
};

/// The state behind the interrupt callback of one input. It must outlive that input. Thread-safe.
class Interrupt {
 public:
  /// `abort` may be null.
  explicit Interrupt(std::shared_ptr<const AbortFlag> abort) : abort_(std::move(abort)) {}

  AVIOInterruptCB Callback() { return {InterruptCallback, this}; }

  /// Starts a time limit, or removes it with 0 or less. Never lifts an abort.
  void SetTimeout(int64_t timeoutMs);

  /// Aborts this input alone, for good.
  void Cancel() { cancelled_ = true; }
  bool IsAborted() const { return cancelled_ || (abort_ && abort_->IsSet()); }

  /// Whether the running call has to stop.
  bool Poll();

  /// While one lives, `Poll` on the thread that made it also stops the call under way once the C library's word on that
  /// thread says that memory ran out. FFmpeg's probe goes on where a decoder that it opened found no memory for its
  /// tables (AAC's transforms), and would decode its first packet through what is missing: it polls between the two.
  class MemoryWatch {
   public:
    explicit MemoryWatch(Interrupt& interrupt);
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;
    ~MemoryWatch() { interrupt_.memoryWatcher_ = std::thread::id(); }

    /// Whether it has stopped a call.
    bool Stopped() const { return interrupt_.outOfMemory_; }

   private:
    Interrupt& interrupt_;
  };

  /// Whether the callback has stopped a call, for either reason, since `ClearTimedOut`.
  bool TimedOut() const { return timedOut_; }
  void ClearTimedOut() { timedOut_ = false; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::time_point kNever = Clock::time_point::max();

  static int InterruptCallback(void* self) { return static_cast<Interrupt*>(self)->Poll(); }

  const std::shared_ptr<const AbortFlag> abort_;
  std::atomic<Clock::time_point> deadline_ = kNever;
  std::atomic<bool> cancelled_ = false;
  std::atomic<bool> timedOut_ = false;
  std::atomic<std::thread::id> memoryWatcher_;
  std::atomic<bool> outOfMemory_ = false;
};

}  // namespace drevo
