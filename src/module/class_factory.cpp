#include "module/class_factory.h"

#include "objects/file/file_object.h"
#include "platform/com/module_lock.h"

namespace drevo {
namespace {

class ClassFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IUnknown::kIid && iid != IClassFactory::kIid) return E_NOINTERFACE;
    AddRef();
    *object = this;
    return S_OK;
  }

  // The counts that these answer are for diagnostics only; a static object's never reach 0.
  uint32_t AddRef() override {
    LockModule();
    return 2;
  }
  uint32_t Release() override {
    UnlockModule();
    return 1;
  }

  HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** object) override {
    return CreateComObject<CCoDrevoFFM_I>(outer, iid, object);
  }

  HRESULT LockServer(int32_t lock) override {
    lock ? LockModule() : UnlockModule();
    return S_OK;
  }
};

}  // namespace

IClassFactory& FileClassFactory() {
  static ClassFactory factory;
  return factory;
}

}  // namespace drevo
