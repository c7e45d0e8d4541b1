// Creating objects by their class identifier.
#pragma once

#include <string>

#include "drevo/com_ptr.h"

namespace drevo {

/// Creates an object of one class; CreateComObject<T> is such a function.
using ClassCreator = HRESULT (*)(IUnknown* outer, const GUID& iid, void** object);

/// Makes `create` the built-in stand-in for a class, in place of any before it; null removes it.
void RegisterBuiltInClass(const GUID& clsid, ClassCreator create);

/// Creates an object with the library that the registry names for the class or, when it names none, with the built-in
/// stand-in. REGDB_E_CLASSNOTREG when there is neither.
HRESULT CreateInstance(const GUID& clsid, const GUID& iid, void** object);

template <class Interface>
HRESULT CreateInstance(const GUID& clsid, ComPtr<Interface>& object) {
  return CreateInstance(clsid, Interface::kIid, object.PutVoid());
}

/// The registry key of a class.
std::u16string ClassKey(const GUID& clsid);

/// The identifier in braces and capitals, as the registry spells it.
std::u16string GuidToText(const GUID& guid);

}  // namespace drevo
