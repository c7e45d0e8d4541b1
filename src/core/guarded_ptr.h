// A counted pointer that one thread may replace while others use it.
#pragma once

#include <mutex>
#include <utility>

#include "drevo/com_ptr.h"

namespace drevo {

/// Users work on the counted copy that Get gives them. The lock is held only to copy or exchange the pointer: the
/// object is never released or otherwise called under it. Locals, arguments and container values are plain ComPtr.
template <class T>
class CSRWComPtr {
 public:
  CSRWComPtr() = default;
  explicit CSRWComPtr(ComPtr<T> object) : object_(std::move(object)) {}

  ComPtr<T> Get() const {
    const std::scoped_lock lock(mutex_);
    return object_;
  }
  template <class Interface>
  ComPtr<Interface> QueryInterfaceAs() const {
    return Get().template As<Interface>();
  }

  /// Stores `object` and gives the one before.
  [[nodiscard]] ComPtr<T> Exchange(ComPtr<T> object) {
    const std::scoped_lock lock(mutex_);
    return std::exchange(object_, std::move(object));
  }
  void Assign(ComPtr<T> object) { Exchange(std::move(object)).Reset(); }
  [[nodiscard]] ComPtr<T> Detach() { return Exchange(nullptr); }
  void Reset() { Assign(nullptr); }
  /// Stores null where it holds `object`, in one step.
  void ResetIf(const T* object) {
    ComPtr<T> before;  // Released outside the lock.
    const std::scoped_lock lock(mutex_);
    if (object_.Get() == object) before = std::exchange(object_, nullptr);
  }

 private:
  mutable std::mutex mutex_;
  ComPtr<T> object_;
};

}  // namespace drevo
