// A bounded queue of counted pointers that forgets its oldest.
#pragma once

#include <cstdint>
#include <vector>

#include "drevo/com_ptr.h"

namespace drevo {

/// Not thread-safe.
template <class T>
class CPtrRing {
 public:
  /// `capacity` is at least 1.
  explicit CPtrRing(size_t capacity) : slots_(capacity) {}

  size_t Size() const { return size_; }
  /// The elements pushed since the last Clear, those dropped included.
  uint64_t Insertions() const { return insertions_; }
  /// The element `index` places behind the oldest.
  const ComPtr<T>& operator[](size_t index) const { return slots_[Slot(index)]; }

  /// Drops the oldest element when the ring is full.
  void PushBack(ComPtr<T> element) {
    if (size_ == slots_.size()) PopFront();
    slots_[Slot(size_++)] = std::move(element);
    ++insertions_;
  }

  /// False when the ring is empty.
  bool PopFront() {
    if (size_ == 0) return false;
    slots_[head_].Reset();
    head_ = Slot(1);
    --size_;
    return true;
  }

  void Clear() {
    while (PopFront()) {
    }
    insertions_ = 0;
  }

 private:
  size_t Slot(size_t index) const { return (head_ + index) % slots_.size(); }

  std::vector<ComPtr<T>> slots_;
  size_t head_ = 0;
  size_t size_ = 0;
  uint64_t insertions_ = 0;
};

}  // namespace drevo
