// The base of the counted objects that never leave the module: packets, decoders, contexts, memory blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "drevo/com_ptr.h"

namespace drevo {

/// Held through ComPtr, on any thread. The count starts at 0, so an object may also be a plain member or local.
class AutoObjBase {
 public:
  AutoObjBase() = default;
  /// References belong to an object, not to its value.
  AutoObjBase(const AutoObjBase&) {}
  AutoObjBase& operator=(const AutoObjBase&) { return *this; }
  virtual ~AutoObjBase() = default;

  uint32_t AddRef() const { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() const;

 private:
  mutable std::atomic<uint32_t> references_ = 0;
};

/// A new object and its first reference.
template <class T, class... Args>
ComPtr<T> MakeCounted(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace drevo
