#include "module/class_factory.h"

#include "core/platform_service.h"
#include "host/frame/picture_block.h"
#include "objects/file/file_object.h"
#include "platform/com/module_lock.h"

namespace drevo {
namespace {

/// Also the server program's way into the module's picture memory.
class ClassFactory final : public IClassFactory, public IPictureLending {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IPictureLending::kIid) {
      *object = static_cast<IPictureLending*>(this);
    } else if (iid == IUnknown::kIid || iid == IClassFactory::kIid) {
      *object = static_cast<IClassFactory*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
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

  void LendPicturesToOtherProcesses() override { PictureBlock::LendToOtherProcesses(); }
};

}  // namespace

IClassFactory& FileClassFactory() {
  static ClassFactory factory;
  return factory;
}

}  // namespace drevo
