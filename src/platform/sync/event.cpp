#include "platform/sync/event.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <stdexcept>
#include <utility>

namespace drevo {

/// One event of a wait, and its link in the event's list of waits; guarded by the event's mutex.
struct EventWatch {
  CEvent* event = nullptr;
  uint64_t timesSetBefore = 0;
  class EventWaiter* waiter = nullptr;
  EventWatch* previous = nullptr;
  EventWatch* next = nullptr;
};

/// One wait, entered in the lists of its events for its lifetime. An event's mutex comes before the waiter's.
class EventWaiter {
 public:
  EventWaiter() = default;
  EventWaiter(const EventWaiter&) = delete;

  ~EventWaiter() {
    for (Watch& watch : std::span(watches_.data(), count_)) {
      const std::scoped_lock lock(watch.event->mutex_);
      (watch.previous ? watch.previous->next : watch.event->waiters_) = watch.next;
      if (watch.next) watch.next->previous = watch.previous;
    }
  }

  void Add(CEvent& event) {
    if (count_ == watches_.size()) throw std::length_error("too many events in one wait");
    const std::scoped_lock lock(event.mutex_);
    Watch& watch = watches_[count_++];
    watch = {&event, event.timesSet_, this, nullptr, event.waiters_};
    if (watch.next) watch.next->previous = &watch;
    event.waiters_ = &watch;
  }

  CEvent* Wait(Deadline deadline) {
    for (;;) {
      while (const Watch* first = FirstSet()) {
        if (Take(*first)) return first->event;
      }
      std::unique_lock lock(mutex_);
      if (!deadline.Wait(poke_, lock, [this] { return std::exchange(poked_, false); })) return nullptr;
    }
  }

  void Poke() {
    {
      const std::scoped_lock lock(mutex_);
      poked_ = true;
    }
    // The caller holds the event's mutex, which keeps this waiter alive.
    poke_.notify_one();
  }

 private:
  using Watch = EventWatch;

  /// Looks from the last to the first, so that of two events set in the list's order the later is never seen alone.
  const Watch* FirstSet() const {
    const Watch* first = nullptr;
    for (size_t i = count_; i-- > 0;) {
      const CEvent& event = *watches_[i].event;
      const std::scoped_lock lock(event.mutex_);
      const bool wasSet = event.kind_ == CEvent::kManualReset && event.timesSet_ != watches_[i].timesSetBefore;
      if (event.set_ || wasSet) first = &watches_[i];
    }
    return first;
  }

  /// False when another waiter came first.
  static bool Take(const Watch& watch) {
    CEvent& event = *watch.event;
    if (event.kind_ == CEvent::kManualReset) return true;
    const std::scoped_lock lock(event.mutex_);
    return std::exchange(event.set_, false);
  }

  std::array<Watch, 16> watches_;
  size_t count_ = 0;
  std::mutex mutex_;
  std::condition_variable poke_;
  bool poked_ = false;
};

void CEvent::Set() {
  const std::scoped_lock lock(mutex_);
  if (std::exchange(set_, true)) return;
  ++timesSet_;
  for (const EventWatch* watch = waiters_; watch; watch = watch->next) watch->waiter->Poke();
}

void CEvent::Reset() {
  const std::scoped_lock lock(mutex_);
  set_ = false;
}

bool CEvent::IsSet() const {
  const std::scoped_lock lock(mutex_);
  return set_;
}

bool CEvent::Wait(Deadline deadline) { return WaitForAny({this}, deadline) != nullptr; }

CEvent* WaitForAny(std::initializer_list<CEvent*> events, Deadline deadline) {
  EventWaiter waiter;
  for (CEvent* event : events) {
    if (event) waiter.Add(*event);
  }
  return waiter.Wait(deadline);
}

bool WaitForAll(std::span<CEvent* const> events, Deadline deadline) {
  return std::ranges::all_of(events, [deadline](CEvent* event) { return event->Wait(deadline); });
}

}  // namespace drevo
