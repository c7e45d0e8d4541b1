// An event set at a deadline, for waits that only an event ends, such as those of work done on a caller's thread.
#pragma once

#include "platform/sync/event.h"

namespace drevo {

/// Sets `event` at `deadline` unless it is destroyed first; no Set follows its destruction. One thread keeps the time
/// of every alarm in the process, and neither arming one nor its end wakes that thread, unless the alarm falls due
/// before the thread would look anyway. Where no thread can be started, no alarm: the wait is then ended by the
/// event's other setters alone. Arming allocates nothing.
class Alarm {
 public:
  Alarm(CEvent& event, const Deadline& deadline) noexcept;
  ~Alarm();
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

 private:
  friend class AlarmClock;

  CEvent& event_;
  const Deadline deadline_;
  // The alarms armed, linked through themselves; under the clock's lock.
  Alarm* previous_ = nullptr;
  Alarm* next_ = nullptr;
  bool armed_ = false;
  bool clocked_ = false;  ///< Handed to the clock; the owner's alone.
};

}  // namespace drevo
