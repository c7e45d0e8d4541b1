/*
 * Sets the limits that `Poll` checks: a deadline, an abort, and memory running out on the watched
 * thread.
 */
#include "media/ffmpeg/interrupt.h"

#include <cerrno>

namespace drevo {

void Interrupt::SetTimeout(int64_t timeoutMs) {
  deadline_ = timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(timeoutMs) : kNever;
}

Interrupt::MemoryWatch::MemoryWatch(Interrupt& interrupt) : interrupt_(interrupt) {
  interrupt_.outOfMemory_ = false;
  interrupt_.memoryWatcher_ = std::this_thread::get_id();
}

bool Interrupt::Poll() {
  if (memoryWatcher_.load() == std::this_thread::get_id() && errno == ENOMEM) {
    // `timedOut_` stays as it was, so `MemoryWatch::Stopped` alone tells of this stop.
    outOfMemory_ = true;
    return true;
  }
  const Clock::time_point deadline = deadline_;
  const bool stop = IsAborted() || (deadline != kNever && Clock::now() > deadline);
  if (stop) timedOut_ = true;
  return stop;
}

}  // namespace drevo
