/*
 * Wraps dlopen, dlsym and dlclose; an empty name or a failed load leaves a null handle, for which
 * lookups give null and dlclose is not called.
 */
#include "platform/os/shared_library.h"

#include <dlfcn.h>

#include "platform/text/utf.h"

namespace drevo {

SharedLibrary::SharedLibrary(std::u16string_view name)
    : handle_(name.empty() ? nullptr : dlopen(ToUtf8(name).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}

void* SharedLibrary::FindSymbol(const char* name) const { return handle_ ? dlsym(handle_.get(), name) : nullptr; }

void SharedLibrary::Unload::operator()(void* handle) const { dlclose(handle); }

}  // namespace drevo
