// The factory of the module's one class.
#pragma once

#include "drevo/unknown.h"

namespace drevo {

/// The factory of the file object. It lives as long as the module, which each reference to it keeps in use.
IClassFactory& FileClassFactory();

}  // namespace drevo
