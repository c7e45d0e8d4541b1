// The built module, loaded as a host loads it.
#pragma once

#include <dlfcn.h>

#include <stdexcept>

#include "drevo/module.h"

namespace drevo::test {

// Opens the shared library on first use and resolves its four entry points by name, so tests call
// them through pointers and a missing one throws.
struct LoadedModule {
  template <class Function>
  Function* Find(const char* name) const {
    // With glibc a null handle is RTLD_DEFAULT, which would search the program's own symbols
    // instead.
    void* symbol = handle ? dlsym(handle, name) : nullptr;
    if (!symbol) throw std::runtime_error(std::string("cannot find ") + name + " in " DREVO_MODULE_PATH);
    return reinterpret_cast<Function*>(symbol);
  }

  // Stays the first member: the initialisers below run in declaration order and read it through
  // Find.
  void* handle = dlopen(DREVO_MODULE_PATH, RTLD_NOW);
  decltype(&DllGetClassObject) getClassObject = Find<decltype(DllGetClassObject)>("DllGetClassObject");
  decltype(&DllCanUnloadNow) canUnloadNow = Find<decltype(DllCanUnloadNow)>("DllCanUnloadNow");
  decltype(&DllRegisterServer) registerServer = Find<decltype(DllRegisterServer)>("DllRegisterServer");
  decltype(&DllUnregisterServer) unregisterServer = Find<decltype(DllUnregisterServer)>("DllUnregisterServer");
};

inline const LoadedModule& Module() {
  // A constructor that throws leaves this uninitialised, so the next call tries again.
  static const LoadedModule module;
  return module;
}

}  // namespace drevo::test
