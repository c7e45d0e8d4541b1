#include "platform/com/class_table.h"

#include <map>
#include <mutex>

#include "drevo/module.h"
#include "platform/os/registry.h"
#include "platform/os/shared_library.h"
#include "platform/text/format.h"

namespace drevo {
namespace {

class BuiltInClasses {
 public:
  /// Never destroyed: a host may create objects from its own static destructors.
  static BuiltInClasses& Instance() {
    static auto* const classes = new BuiltInClasses;
    return *classes;
  }

  void Set(const GUID& clsid, ClassCreator create) {
    const std::scoped_lock lock(mutex_);
    creators_[GuidToText(clsid)] = create;
  }

  ClassCreator Find(const GUID& clsid) const {
    const std::scoped_lock lock(mutex_);
    const auto found = creators_.find(GuidToText(clsid));
    return found == creators_.end() ? nullptr : found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::u16string, ClassCreator> creators_;
};

HRESULT CreateFromLibrary(std::u16string_view path, const GUID& clsid, const GUID& iid, void** object) {
  const SharedLibrary library(path);
  const auto getClassObject = library.Find<decltype(DllGetClassObject)>("DllGetClassObject");
  if (!getClassObject) return kErrModuleNotFound;
  ComPtr<IClassFactory> factory;
  const HRESULT result = getClassObject(clsid, IClassFactory::kIid, factory.PutVoid());
  return Failed(result) ? result : factory->CreateInstance(nullptr, iid, object);
}

}  // namespace

void RegisterBuiltInClass(const GUID& clsid, ClassCreator create) { BuiltInClasses::Instance().Set(clsid, create); }

HRESULT CreateInstance(const GUID& clsid, const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  const std::u16string library = Registry::Load().Text(SubKey(ClassKey(clsid), u"InprocServer32"));
  if (!library.empty()) return CreateFromLibrary(library, clsid, iid, object);
  const ClassCreator create = BuiltInClasses::Instance().Find(clsid);
  return create ? create(nullptr, iid, object) : REGDB_E_CLASSNOTREG;
}

std::u16string ClassKey(const GUID& clsid) { return SubKey(SubKey(kClassesRoot, u"CLSID"), GuidToText(clsid)); }

std::u16string GuidToText(const GUID& guid) {
  const uint8_t* tail = guid.data4;
  return FormatWide("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1, guid.data2, guid.data3, tail[0],
                    tail[1], tail[2], tail[3], tail[4], tail[5], tail[6], tail[7]);
}

}  // namespace drevo
