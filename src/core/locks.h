// The re-entrant locks of objects that many threads read and few change.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace drevo {

class CRWSynchroLiteBase {
 public:
  virtual ~CRWSynchroLiteBase() = default;

  /// False only when `wait` is false and a writer holds the lock. `tagOut` receives the last writer's tag.
  virtual bool LockRead(bool wait = true, uint64_t* tagOut = nullptr) = 0;
  virtual void UnlockRead() = 0;
  /// False only when `wait` is false and the lock is held. `prevTagOut` receives the tag that `tag` replaces.
  virtual bool LockWrite(bool wait = true, uint64_t tag = 0, uint64_t* prevTagOut = nullptr) = 0;
  virtual void UnlockWrite() = 0;
};

/// A reader-writer lock. Unlike std::shared_mutex it lets a writer nest writes and reads, and it admits readers while
/// a writer waits, so reads nest too. A thread that holds only a read must not ask for a write.
class CRWSynchroLiteRW : public CRWSynchroLiteBase {
 public:
  bool LockRead(bool wait = true, uint64_t* tagOut = nullptr) final;
  void UnlockRead() final;
  bool LockWrite(bool wait = true, uint64_t tag = 0, uint64_t* prevTagOut = nullptr) final;
  void UnlockWrite() final;

 private:
  bool TryEnterRead();
  bool TryEnterWrite();

  std::recursive_mutex writer_;     ///< Held from LockWrite to UnlockWrite.
  std::atomic<int32_t> state_ = 0;  ///< n: held by n readers; -n: held by one writer, n deep.
  std::atomic<uint64_t> tag_ = 0;
};

/// A lock whose reads are as exclusive as its writes. It keeps no tags.
class CRWSynchroLiteCS final : public CRWSynchroLiteBase {
 public:
  bool LockRead(bool wait = true, uint64_t* tagOut = nullptr) override;
  void UnlockRead() override { mutex_.unlock(); }
  bool LockWrite(bool wait = true, uint64_t tag = 0, uint64_t* prevTagOut = nullptr) override;
  void UnlockWrite() override { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

/// A hold of a lock for a scope; of a null lock, none.
class CRWSynchroLiteGuard {
 public:
  CRWSynchroLiteGuard(CRWSynchroLiteBase* lock, bool write, uint64_t tag = 0, bool wait = true)
      : lock_(lock && (write ? lock->LockWrite(wait, tag) : lock->LockRead(wait)) ? lock : nullptr), write_(write) {}
  CRWSynchroLiteGuard(const CRWSynchroLiteGuard&) = delete;
  CRWSynchroLiteGuard& operator=(const CRWSynchroLiteGuard&) = delete;
  ~CRWSynchroLiteGuard() {
    if (lock_) write_ ? lock_->UnlockWrite() : lock_->UnlockRead();
  }

  /// Whether the lock is held.
  explicit operator bool() const { return lock_ != nullptr; }

 private:
  CRWSynchroLiteBase* const lock_;
  const bool write_;
};

struct ReadGuard : CRWSynchroLiteGuard {
  explicit ReadGuard(CRWSynchroLiteBase& lock) : CRWSynchroLiteGuard(&lock, false) {}
  ReadGuard(CRWSynchroLiteBase& lock, std::try_to_lock_t) : CRWSynchroLiteGuard(&lock, false, 0, false) {}
};

struct WriteGuard : CRWSynchroLiteGuard {
  explicit WriteGuard(CRWSynchroLiteBase& lock) : CRWSynchroLiteGuard(&lock, true) {}
};

}  // namespace drevo
