// The monotonic clock, and the limits of waits.
#pragma once

#include <chrono>

#include "drevo/records.h"

namespace drevo {

using namespace std::chrono_literals;

/// A Time as a duration of the standard library.
using Ticks = std::chrono::duration<Time, std::ratio<1, kSecond>>;

/// The time since an arbitrary origin; it never goes back.
Time MonotonicNow();

void SleepFor(Ticks duration);

/// The moment at which a wait gives up. A duration converts to the moment that far from now.
class Deadline {
 public:
  static constexpr Deadline Never() { return Deadline(); }

  template <class Rep, class Period>
  Deadline(std::chrono::duration<Rep, Period> limit) : Deadline(FromNow(std::chrono::duration<double>(limit))) {}

  bool IsNever() const { return moment_ == Moment::max(); }
  bool HasPassed() const { return !IsNever() && Clock::now() >= moment_; }
  /// What is left, at least zero; Ticks::max() for Never.
  Ticks Remaining() const;

  /// Waits on a condition variable until `done` holds or the deadline passes; the last answer of `done`.
  template <class Condition, class Lock, class Predicate>
  bool Wait(Condition& condition, Lock& lock, Predicate done) const {
    if (!IsNever()) return condition.wait_until(lock, moment_, done);
    condition.wait(lock, done);
    return true;
  }

  /// Earlier is less, so std::min picks the one that passes first.
  friend auto operator<=>(const Deadline&, const Deadline&) = default;

 private:
  using Clock = std::chrono::steady_clock;
  using Moment = Clock::time_point;

  constexpr Deadline() = default;
  static Deadline FromNow(std::chrono::duration<double> limit);

  Moment moment_ = Moment::max();
};

}  // namespace drevo
