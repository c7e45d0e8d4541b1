/*
 * Registers a creator for each of two class identifiers under one once-flag, so threads that call
 * together all find both classes registered on return.
 */
#include "host/host.h"

#include <mutex>

#include "host/convert/platform_converter.h"
#include "host/platform_service.h"
#include "platform/com/class_table.h"

namespace drevo {

void RegisterHostClasses() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    RegisterBuiltInClass(CLSID_PlatformService, CreateComObject<PlatformService>);
    RegisterBuiltInClass(CLSID_PlatformConverter, CreateComObject<PlatformConverter>);
  });
}

}  // namespace drevo
