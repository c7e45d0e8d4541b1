/*
 * The module's entry points for COM, which hand out the class factory, tell whether the module may
 * be unloaded, and enter or remove its class.
 */
#include "drevo/file.h"
#include "drevo/module.h"
#include "host/host.h"
#include "module/class_factory.h"
#include "module/registration.h"
#include "platform/com/errors.h"
#include "platform/com/module_lock.h"

using namespace drevo;

HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_DrevoFFM_I) return CLASS_E_CLASSNOTAVAILABLE;
  return Guarded([&] {
    // Runs at each request, before the caller can have a factory to create objects with.
    RegisterHostClasses();
    return FileClassFactory().QueryInterface(iid, object);
  });
}

HRESULT DllCanUnloadNow() { return IsModuleLocked() ? S_FALSE : S_OK; }

HRESULT DllRegisterServer() {
  return Guarded([] { return UpdateRegistry(true); });
}

HRESULT DllUnregisterServer() {
  return Guarded([] { return UpdateRegistry(false); });
}
