/*
 * Makes the service object and its allocator on first use and hands out uncounted pointers to
 * them, each kept in a static atomic.
 */
#include "core/platform_service.h"

#include <atomic>
#include <mutex>

#include "platform/com/class_table.h"

namespace drevo {
namespace {

// Recursive because creating the allocator calls GetPlatformFactory, which may take this lock
// again on the same thread.
std::recursive_mutex platformObjectLock;

template <class Interface, class Create>
Interface* CreateOnce(std::atomic<Interface*>& kept, Create create) {
  if (Interface* object = kept) return object;
  const std::scoped_lock lock(platformObjectLock);
  // Looks again under the lock, as another thread may have created the object meanwhile. Detach
  // gives up the reference without releasing it, which keeps the object alive.
  if (!kept) kept = create().Detach();
  return kept;
}

}  // namespace

IPlatformService* GetPlatformFactory() {
  static std::atomic<IPlatformService*> kept;
  return CreateOnce(kept, [] {
    ComPtr<IPlatformService> service;
    CreateInstance(CLSID_PlatformService, service);
    return service;
  });
}

IPlatformBufferAllocator* GetBufferAllocator() {
  static std::atomic<IPlatformBufferAllocator*> kept;
  return CreateOnce(kept, [] { return Query<IPlatformBufferAllocator>(GetPlatformFactory()); });
}

}  // namespace drevo
