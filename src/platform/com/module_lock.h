// The count of everything that still needs the module's code: objects, pool work, and locks that a host took.
#pragma once

namespace drevo {

void LockModule();
void UnlockModule();
bool IsModuleLocked();

/// One count, held for its lifetime.
class ModuleLock {
 public:
  ModuleLock() { LockModule(); }
  ModuleLock(const ModuleLock&) : ModuleLock() {}
  ModuleLock& operator=(const ModuleLock&) = default;
  ~ModuleLock() { UnlockModule(); }
};

}  // namespace drevo
