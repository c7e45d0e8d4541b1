// Objects that the processes of one user publish for each other by name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drevo/com_ptr.h"

namespace drevo {

/// As a process id: whichever it is.
inline constexpr uint32_t kAnyProcess = 0;

/// Keeps one object published, and alive. Its calls run on the thread pool. Not thread-safe.
class RunningObject {
 public:
  RunningObject() = default;
  RunningObject(const RunningObject&) = delete;
  ~RunningObject() { Revoke(); }

  /// Revokes the object before. Only the process `client` is served.
  HRESULT Register(std::u16string_view name, ComPtr<IUnknown> object, uint32_t client = kAnyProcess);
  /// Takes the name away and cuts all connections. Calls under way run to their end, but it does not wait for them.
  void Revoke();

 private:
  class Service;
  std::shared_ptr<Service> service_;
};

/// Appends the names that begin with `prefix`, heeding case. S_FALSE when `names` is empty afterwards.
HRESULT ListRunningObjectNames(std::vector<std::u16string>& names, std::u16string_view prefix);

/// The object that the process `owner` has published as `name`: itself if it lives here, else a proxy (see proxy.h).
/// kErrNotFound when there is none.
HRESULT GetRunningObjectByName(std::u16string_view name, ComPtr<IUnknown>& object, uint32_t owner = kAnyProcess);

}  // namespace drevo
