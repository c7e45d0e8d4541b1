// An event set at a deadline, for waits that only an event ends, such as those of work done on a caller's thread.
#pragma once

#include <memory>
#include <mutex>

#include "platform/sync/event.h"

namespace drevo {

/// Sets `event` at `deadline`, from the pool, unless it is destroyed first; no Set follows its destruction. Without
/// the pool, no alarm: the wait is then ended by the event's other setters alone.
class Alarm {
 public:
  Alarm(CEvent& event, const Deadline& deadline);
  ~Alarm();
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

 private:
  struct State {
    explicit State(CEvent& target) : event(&target) {}
    std::mutex mutex;
    CEvent* event;
    CEvent disarmed{CEvent::kManualReset};
  };
  std::shared_ptr<State> state_;
};

}  // namespace drevo
