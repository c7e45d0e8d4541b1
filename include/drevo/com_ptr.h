// The owner of one reference to a counted object. Header-only, so a host links to nothing.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "drevo/unknown.h"

namespace drevo {

/// Holds one reference to a `T`, which is anything with AddRef and Release. Like a raw pointer, one ComPtr must not be
/// changed while another thread uses it.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  /// Takes a reference of its own.
  ComPtr(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
  ComPtr(ComPtr&& other) noexcept : object_(other.Detach()) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(ComPtr<U> other) noexcept : object_(other.Detach()) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  /// Takes over the caller's reference.
  static ComPtr Adopt(T* object) {
    ComPtr owner;
    owner.object_ = object;
    return owner;
  }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.object_ == b.object_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return !a; }

  void Reset() {
    if (T* object = Detach()) object->Release();
  }
  /// Hands the reference over to the caller.
  [[nodiscard]] T* Detach() { return std::exchange(object_, nullptr); }

  /// Drops the reference and gives the address at which an operation stores the next one.
  T** Put() {
    Reset();
    return &object_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  /// Stores a new reference in an out argument.
  template <class U>
  HRESULT CopyTo(U** out) const {
    if (!out) return E_POINTER;
    *out = ComPtr(*this).Detach();
    return S_OK;
  }

  /// The object's `Interface`; null when it has none, or when there is no object.
  template <class Interface>
  ComPtr<Interface> As() const;

 private:
  T* object_ = nullptr;
};

/// The `Interface` of `object`; null when it has none, or when there is no object.
template <class Interface, class T>
ComPtr<Interface> Query(T* object) {
  void* found = nullptr;
  if (!object || Failed(object->QueryInterface(Interface::kIid, &found))) return nullptr;
  return ComPtr<Interface>::Adopt(static_cast<Interface*>(found));
}

template <class T>
template <class Interface>
ComPtr<Interface> ComPtr<T>::As() const {
  return Query<Interface>(object_);
}

/// Whether two interfaces belong to one object. Two nulls do.
inline bool IsSameObject(IUnknown* a, IUnknown* b) { return a == b || Query<IUnknown>(a) == Query<IUnknown>(b); }

}  // namespace drevo
