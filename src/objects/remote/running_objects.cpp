#include "objects/remote/running_objects.h"

#include <map>
#include <mutex>

#include "objects/remote/proxy.h"
#include "objects/remote/stub.h"
#include "platform/com/errors.h"
#include "platform/sync/thread_pool.h"

namespace drevo {
namespace {

/// The published objects of this process, by the keys of their entries. Their RunningObject keeps them alive.
struct LocalObjects {
  /// Never destroyed: an object may be revoked while the process exits.
  static LocalObjects& Instance() {
    static LocalObjects& objects = *new LocalObjects;
    return objects;
  }

  std::mutex mutex;
  std::map<std::string, IUnknown*> byKey;
};

ComPtr<IUnknown> FindLocalObject(const std::string& key) {
  LocalObjects& local = LocalObjects::Instance();
  const std::scoped_lock lock(local.mutex);
  const auto found = local.byKey.find(key);
  return found != local.byKey.end() ? found->second : nullptr;
}

}  // namespace

/// Shared with the pool's work, which may outlast the registration.
class RunningObject::Service : public std::enable_shared_from_this<Service> {
 public:
  Service(ComPtr<IUnknown> object, uint32_t client) : object_(std::move(object)), client_(client) {}

  HRESULT Start(std::u16string_view name) {
    {
      // Whoever finds the entry must find the object too.
      LocalObjects& local = LocalObjects::Instance();
      const std::scoped_lock lock(local.mutex);
      if (const HRESULT result = listener_.Publish(name); Failed(result)) return result;
      local.byKey[listener_.Key()] = object_.Get();
    }
    return QueueWork([self = shared_from_this()] { Guarded([&] { return self->AcceptAll(); }); });
  }

  void Stop() {
    listener_.Withdraw();
    LocalObjects& local = LocalObjects::Instance();
    ComPtr<IUnknown> object;  // Released outside the locks.
    const std::scoped_lock lock(local.mutex, mutex_);
    local.byKey.erase(listener_.Key());
    object = std::move(object_);
    for (const std::weak_ptr<Channel>& each : channels_) {
      if (const auto channel = each.lock()) channel->Shutdown();
    }
  }

 private:
  HRESULT AcceptAll() {
    while (std::optional<Channel> channel = listener_.Accept()) {
      if (client_ == kAnyProcess || channel->PeerProcessId() == client_) Serve(std::move(*channel));
    }
    return S_OK;
  }

  void Serve(Channel accepted) {
    const std::scoped_lock lock(mutex_);
    if (!object_) return;
    const auto channel = std::make_shared<Channel>(std::move(accepted));
    std::erase_if(channels_, [](const auto& each) { return each.expired(); });
    channels_.push_back(channel);
    QueueWork([channel, object = object_] {
      Guarded([&] {
        ServeCalls(*object, *channel);
        return S_OK;
      });
    });
  }

  TableListener listener_;
  std::mutex mutex_;         ///< Guards the two below.
  ComPtr<IUnknown> object_;  ///< Null once stopped.
  std::vector<std::weak_ptr<Channel>> channels_;
  const uint32_t client_;
};

HRESULT RunningObject::Register(std::u16string_view name, ComPtr<IUnknown> object, uint32_t client) {
  Revoke();
  if (!object) return E_POINTER;
  service_ = std::make_shared<Service>(std::move(object), client);
  const HRESULT result = service_->Start(name);
  if (Failed(result)) Revoke();
  return result;
}

void RunningObject::Revoke() {
  if (const auto service = std::exchange(service_, nullptr)) service->Stop();
}

HRESULT ListRunningObjectNames(std::vector<std::u16string>& names, std::u16string_view prefix) {
  std::vector<TableEntry> entries;
  if (const HRESULT result = ListTableEntries(prefix, entries); Failed(result)) return result;
  for (TableEntry& entry : entries) names.push_back(std::move(entry.name));
  return names.empty() ? S_FALSE : S_OK;
}

HRESULT GetRunningObjectByName(std::u16string_view name, ComPtr<IUnknown>& object, uint32_t owner) {
  std::vector<TableEntry> entries;
  if (const HRESULT result = ListTableEntries(name, entries); Failed(result)) return result;
  for (TableEntry& entry : entries) {
    if (entry.name != name || (owner != kAnyProcess && entry.processId != owner)) continue;
    object = FindLocalObject(entry.key);
    if (!object) object = MakeProxy(std::move(entry));
    return object ? S_OK : E_OUTOFMEMORY;
  }
  return kErrNotFound;
}

}  // namespace drevo
