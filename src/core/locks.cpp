#include "core/locks.h"

#include <thread>

#include "platform/sync/clock.h"

namespace drevo {
namespace {

bool Enter(std::recursive_mutex& mutex, bool wait) {
  if (!wait) return mutex.try_lock();
  mutex.lock();
  return true;
}

/// Adds `step` to `value` if `allowed` holds for it; whether it did.
template <class Predicate>
bool AddIf(std::atomic<int32_t>& value, int32_t step, Predicate allowed) {
  for (int32_t found = value.load(); allowed(found);) {
    if (value.compare_exchange_weak(found, found + step)) return true;
  }
  return false;
}

/// Read holds are short, so a writer mostly just yields to them.
void BackOff(unsigned attempt) {
  constexpr unsigned kAttemptsPerSleep = 128;
  if (attempt % kAttemptsPerSleep == 0) {
    SleepFor(1ms);
  } else {
    std::this_thread::yield();
  }
}

}  // namespace

bool CRWSynchroLiteRW::TryEnterRead() {
  return AddIf(state_, 1, [](int32_t state) { return state >= 0; });
}

bool CRWSynchroLiteRW::TryEnterWrite() {
  return AddIf(state_, -1, [](int32_t state) { return state <= 0; });
}

bool CRWSynchroLiteRW::LockRead(bool wait, uint64_t* tagOut) {
  if (tagOut) *tagOut = tag_;
  if (TryEnterRead()) return true;
  if (!Enter(writer_, wait)) return false;
  // If this fails, the writer is this very thread, and its hold covers the read.
  TryEnterRead();
  writer_.unlock();
  return true;
}

void CRWSynchroLiteRW::UnlockRead() {
  AddIf(state_, -1, [](int32_t state) { return state > 0; });
}

bool CRWSynchroLiteRW::LockWrite(bool wait, uint64_t tag, uint64_t* prevTagOut) {
  if (prevTagOut) *prevTagOut = tag_;
  for (unsigned attempt = 1; Enter(writer_, wait); ++attempt) {
    if (TryEnterWrite()) {
      tag_ = tag;
      return true;
    }
    // Let go while waiting: a reader that saw the last writer may still be queueing for the mutex.
    writer_.unlock();
    if (!wait) break;
    BackOff(attempt);
  }
  return false;
}

void CRWSynchroLiteRW::UnlockWrite() {
  AddIf(state_, 1, [](int32_t state) { return state < 0; });
  writer_.unlock();
}

bool CRWSynchroLiteCS::LockRead(bool wait, uint64_t* /*tagOut*/) { return Enter(mutex_, wait); }
bool CRWSynchroLiteCS::LockWrite(bool wait, uint64_t /*tag*/, uint64_t* /*prevTagOut*/) { return Enter(mutex_, wait); }

}  // namespace drevo
