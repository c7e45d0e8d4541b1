#include "media/ffmpeg/interrupt.h"

namespace drevo {

void Interrupt::SetTimeout(int64_t timeoutMs) {
  deadline_ = timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(timeoutMs) : kNever;
}

bool Interrupt::Poll() {
  const Clock::time_point deadline = deadline_;
  const bool stop = IsAborted() || (deadline != kNever && Clock::now() > deadline);
  if (stop) timedOut_ = true;
  return stop;
}

}  // namespace drevo
