#include "platform/sync/clock.h"

#include <algorithm>
#include <thread>

namespace drevo {

Time MonotonicNow() {
  return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SleepFor(Ticks duration) { std::this_thread::sleep_for(duration); }

Ticks Deadline::Remaining() const {
  if (IsNever()) return Ticks::max();
  return std::max(std::chrono::ceil<Ticks>(moment_ - Clock::now()), Ticks::zero());
}

Deadline Deadline::FromNow(std::chrono::duration<double> limit) {
  Deadline deadline;
  // Limits come from hosts; one that would overflow the clock is no limit.
  if (limit < std::chrono::years(100)) {
    deadline.moment_ = Clock::now() + std::chrono::ceil<Clock::duration>(std::max(limit, limit.zero()));
  }
  return deadline;
}

}  // namespace drevo
