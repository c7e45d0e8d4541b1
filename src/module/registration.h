// The file object's entries in the registry.
#pragma once

#include "drevo/result.h"

namespace drevo {

/// Enters the class with this module's path, or removes it.
HRESULT UpdateRegistry(bool enter);

}  // namespace drevo
