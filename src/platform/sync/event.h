// Events, and waiting for any or all of several.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>

#include "platform/sync/clock.h"

namespace drevo {

/// A flag that threads wait for. It must outlive the waits on it.
class CEvent {
 public:
  enum Kind {
    kAutoReset,    ///< Ending one wait resets it.
    kManualReset,  ///< Stays set until Reset. Set ends every wait under way, however soon Reset follows.
  };

  explicit CEvent(Kind kind, bool set = false) : kind_(kind), set_(set) {}

  void Set();
  void Reset();
  /// Only looks: an auto-reset event stays set.
  bool IsSet() const;
  /// False when the deadline passed first.
  bool Wait(Deadline deadline = Deadline::Never());

 private:
  friend class EventWaiter;

  const Kind kind_;
  mutable std::mutex mutex_;
  bool set_;
  uint64_t timesSet_ = 0;
  /// The waits on it, linked through their own entries, so that a wait allocates nothing: a wait must end, and a stop
  /// must go through, when memory has run out.
  struct EventWatch* waiters_ = nullptr;
};

/// Waits for one of at most 16 events: the first of the list that is set, or null when the deadline passed.
/// Null entries are never set.
CEvent* WaitForAny(std::initializer_list<CEvent*> events, Deadline deadline = Deadline::Never());

/// Waits until each of the events has been set; false when the deadline passed first.
bool WaitForAll(std::span<CEvent* const> events, Deadline deadline = Deadline::Never());

}  // namespace drevo
