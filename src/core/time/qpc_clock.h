// A stopwatch on the monotonic clock.
#pragma once

#include "drevo/records.h"
#include "platform/sync/clock.h"

namespace drevo {

/// Reads 0 when it is made. For one owner at a time.
class CQPCClock {
 public:
  Time GetTime() const { return MonotonicNow() - origin_; }

  /// Makes the clock read `time` now; it runs on from there.
  void SetTime(Time time) { origin_ = MonotonicNow() - time; }

 private:
  Time origin_ = MonotonicNow();
};

}  // namespace drevo
