#include "platform/com/com_object.h"

namespace drevo {
namespace {

/// Added to the count of an object that is being destroyed, so that references taken and dropped by its own clean-up
/// do not destroy it again.
constexpr uint32_t kDying = 0x8000'0000;

}  // namespace

ComObjectRoot::ComObjectRoot(Lifetime lifetime) {
  if (lifetime == Lifetime::kCounted) moduleLock_.emplace();
}

HRESULT ComObjectRoot::Launch(IUnknown* outer, const GUID& iid, void** object) {
  outer_ = outer;
  const ComPtr<IUnknown> self(&inner_);
  const HRESULT result = FinalConstruct();
  return Failed(result) ? result : self->QueryInterface(iid, object);
}

HRESULT ComObjectRoot::InnerUnknown::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = iid == IUnknown::kIid ? static_cast<IUnknown*>(this) : root.FindInterface(iid);
  if (!*object) return Guarded([&] { return root.QueryOtherInterface(iid, object); });
  static_cast<IUnknown*>(*object)->AddRef();
  return S_OK;
}

uint32_t ComObjectRoot::InnerUnknown::AddRef() { return root.references_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t ComObjectRoot::InnerUnknown::Release() {
  const uint32_t left = root.references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left != 0) return left;
  root.references_.store(kDying, std::memory_order_relaxed);
  Guarded([this] {
    root.FinalRelease();
    return S_OK;
  });
  delete &root;
  return 0;
}

}  // namespace drevo
