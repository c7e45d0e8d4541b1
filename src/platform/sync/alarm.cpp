#include "platform/sync/alarm.h"

#include "platform/sync/thread_pool.h"

namespace drevo {

Alarm::Alarm(CEvent& event, const Deadline& deadline) : state_(std::make_shared<State>(event)) {
  if (deadline.IsNever()) return;
  QueueWork([state = state_, deadline] {
    if (state->disarmed.Wait(deadline)) return;
    const std::scoped_lock lock(state->mutex);
    if (state->event) state->event->Set();
  });
}

Alarm::~Alarm() {
  {
    const std::scoped_lock lock(state_->mutex);
    state_->event = nullptr;
  }
  state_->disarmed.Set();
}

}  // namespace drevo
