// The four entry points of libDrevoFFM.so. A host finds them with dlsym, or links to the module.
#pragma once

#include "drevo/guid.h"
#include "drevo/result.h"

#pragma GCC visibility push(default)
extern "C" {

/// The IClassFactory of CLSID_DrevoFFM_I; CLASS_E_CLASSNOTAVAILABLE for any other class.
drevo::HRESULT DllGetClassObject(const drevo::GUID& clsid, const drevo::GUID& iid, void** object);
/// S_OK when no object of the module lives and none of its work is under way, else S_FALSE.
drevo::HRESULT DllCanUnloadNow();
/// Enters the class in the user's registry. A host that loads the module by its path has no need of this.
drevo::HRESULT DllRegisterServer();
drevo::HRESULT DllUnregisterServer();
}
#pragma GCC visibility pop
