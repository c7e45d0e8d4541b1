#include "platform/sync/alarm.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/sync/thread.h"

namespace drevo {

/// The thread that sets the events of the alarms that fall due. It sleeps until the earliest, and is woken only for
/// an alarm that falls due before that: a request arms one for its limit and ends it long before, and neither the
/// start nor the end of such a request costs a wake. It looks at least every few seconds, and ends once it has found
/// nothing armed for as long.
class AlarmClock {
 public:
  /// Never destroyed: its thread may outlive the static destructors.
  static AlarmClock& Instance() {
    static auto* const clock = new AlarmClock;
    return *clock;
  }

  void Arm(Alarm& alarm) {
    std::unique_lock lock(mutex_);
    Link(alarm);
    ++arms_;
    if (!running_) {
      try {
        OwnThread([this] { Run(); }).Detach();
      } catch (...) {
        Unlink(alarm);
        return;
      }
      running_ = true;
      // It looks at every alarm as it starts.
      wakesAt_ = Deadline(Ticks::zero());
    } else if (alarm.deadline_ < wakesAt_) {
      rethink_ = true;
      lock.unlock();
      changed_.notify_one();
    }
  }

  void Disarm(Alarm& alarm) {
    const std::scoped_lock lock(mutex_);
    if (alarm.armed_) Unlink(alarm);
  }

 private:
  static constexpr auto kLookInterval = 5s;

  void Run() {
    std::unique_lock lock(mutex_);
    // What had been armed by the look before the last wait; none before the first look.
    std::optional<uint64_t> armsSeen;
    for (;;) {
      Deadline next(kLookInterval);
      for (Alarm* alarm = first_; alarm;) {
        Alarm* const following = alarm->next_;
        if (alarm->deadline_.HasPassed()) {
          alarm->event_.Set();
          Unlink(*alarm);
        } else {
          next = std::min(next, alarm->deadline_);
        }
        alarm = following;
      }
      if (!first_ && armsSeen == arms_) {
        running_ = false;
        return;
      }
      armsSeen = arms_;
      wakesAt_ = next;
      rethink_ = false;
      next.Wait(changed_, lock, [this] { return rethink_; });
    }
  }

  void Link(Alarm& alarm) {
    alarm.next_ = first_;
    if (first_) first_->previous_ = &alarm;
    first_ = &alarm;
    alarm.armed_ = true;
  }

  void Unlink(Alarm& alarm) {
    (alarm.previous_ ? alarm.previous_->next_ : first_) = alarm.next_;
    if (alarm.next_) alarm.next_->previous_ = alarm.previous_;
    alarm.previous_ = alarm.next_ = nullptr;
    alarm.armed_ = false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Alarm* first_ = nullptr;
  uint64_t arms_ = 0;
  bool running_ = false;
  /// When the thread looks next.
  Deadline wakesAt_ = Deadline::Never();
  bool rethink_ = false;
};

Alarm::Alarm(CEvent& event, const Deadline& deadline) noexcept : event_(event), deadline_(deadline) {
  if (deadline.IsNever()) return;
  try {
    AlarmClock::Instance().Arm(*this);
    clocked_ = true;
  } catch (...) {
    // Without the clock, the event's other setters end the wait.
  }
}

Alarm::~Alarm() {
  if (clocked_) AlarmClock::Instance().Disarm(*this);
}

}  // namespace drevo
