/*
 * Keeps one atomic count, whose release decrements let a reader that sees zero also see the work
 * before them.
 */
#include "platform/com/module_lock.h"

#include <atomic>

namespace drevo {
namespace {

std::atomic<long> lockCount;

}  // namespace

void LockModule() { lockCount.fetch_add(1, std::memory_order_relaxed); }
void UnlockModule() { lockCount.fetch_sub(1, std::memory_order_release); }
bool IsModuleLocked() { return lockCount.load(std::memory_order_acquire) > 0; }

}  // namespace drevo
