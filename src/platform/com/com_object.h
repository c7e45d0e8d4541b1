// The base of every object that is handed out through interfaces: counting, identity and aggregation.
#pragma once

#include <atomic>
#include <optional>
#include <utility>

#include "drevo/bstr.h"
#include "drevo/com_ptr.h"
#include "platform/com/errors.h"
#include "platform/com/module_lock.h"
#include "platform/text/utf.h"

namespace drevo {

/// What ComObject does that does not depend on the interfaces. As an IUnknown of its own it is the object's inner
/// one: it never delegates, and it is the identity of an object that is not aggregated.
class ComObjectRoot {
 public:
  ComObjectRoot(const ComObjectRoot&) = delete;
  ComObjectRoot& operator=(const ComObjectRoot&) = delete;

  /// The identity: the outer object when aggregated. Not counted.
  IUnknown* ControllingUnknown() { return outer_ ? outer_ : &inner_; }

 protected:
  /// An object that the module itself keeps for good must not keep the module in use.
  enum class Lifetime { kCounted, kPermanent };

  explicit ComObjectRoot(Lifetime lifetime = Lifetime::kCounted);
  virtual ~ComObjectRoot() = default;

  /// Construction that can fail or that needs the identity; run by CreateComObject.
  virtual HRESULT FinalConstruct() { return S_OK; }
  /// Runs when the last reference has gone, while the object is still whole and may hand itself out briefly.
  virtual void FinalRelease() {}
  /// Answers the identifiers that are not those of the object's own interfaces, as for an aggregated object.
  virtual HRESULT QueryOtherInterface(const GUID& /*iid*/, void** /*object*/) { return E_NOINTERFACE; }

 private:
  template <class T, class... Args>
  friend HRESULT CreateComObject(IUnknown*, const GUID&, void**, Args&&...);

  struct InnerUnknown final : IUnknown {
    explicit InnerUnknown(ComObjectRoot& owner) : root(owner) {}
    HRESULT QueryInterface(const GUID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    ComObjectRoot& root;
  };

  /// The object's own interface with that identifier, not counted; or null.
  virtual void* FindInterface(const GUID& iid) = 0;
  /// Completes a new object and hands it out; destroys it on failure.
  HRESULT Launch(IUnknown* outer, const GUID& iid, void** object);

  std::optional<ModuleLock> moduleLock_;
  InnerUnknown inner_{*this};
  IUnknown* outer_ = nullptr;
  std::atomic<uint32_t> references_ = 0;
};

/// Implements IUnknown for a class with the given interfaces. An interface that extends another names it `Base`, and
/// the object answers that one too.
template <class... Interfaces>
class ComObject : public Interfaces..., public ComObjectRoot {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) final {
    return ControllingUnknown()->QueryInterface(iid, object);
  }
  uint32_t AddRef() final { return ControllingUnknown()->AddRef(); }
  uint32_t Release() final { return ControllingUnknown()->Release(); }

 protected:
  using ComObjectRoot::ComObjectRoot;

 private:
  template <class Interface>
  static void* Match(Interface* self, const GUID& iid) {
    if (iid == Interface::kIid) return self;
    if constexpr (requires { typename Interface::Base; }) return Match<typename Interface::Base>(self, iid);
    return nullptr;
  }

  void* FindInterface(const GUID& iid) final {
    void* found = nullptr;
    (void)((found = Match<Interfaces>(this, iid)) || ...);
    return found;
  }
};

/// A new stand-alone object of a class that needs no FinalConstruct.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

/// Creates a `T` as a class factory does: inside `outer` when that is given, in which case `iid` must be IUnknown's
/// and `object` receives the inner unknown.
template <class T, class... Args>
HRESULT CreateComObject(IUnknown* outer, const GUID& iid, void** object, Args&&... args) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && iid != IUnknown::kIid) return CLASS_E_NOAGGREGATION;
  return Guarded([&] {
    ComObjectRoot* root = new T(std::forward<Args>(args)...);
    return root->Launch(outer, iid, object);
  });
}

/// Stores a copy of `text` in an out argument, unless that is null. Throws std::bad_alloc.
inline void StoreText(BSTR* out, std::u16string_view text) {
  if (out) *out = Bstr(text).Detach();
}

}  // namespace drevo
