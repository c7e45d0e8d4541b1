#include "objects/remote/server_process.h"

#include "objects/remote/running_objects.h"
#include "platform/com/class_table.h"
#include "platform/os/process.h"
#include "platform/text/format.h"

namespace drevo {
namespace {

constexpr auto kStartLimit = 5s;
constexpr auto kStopLimit = 1s;

}  // namespace

std::u16string ServerObjectName(const GUID& clsid, uint32_t processId) {
  return u"Quorel::" + GuidToText(clsid) + FormatWide("::%08X", processId);
}

HRESULT ServerProcess::Start(const GUID& clsid) {
  const std::u16string module = ModulePath();
  const std::u16string arguments[] = {module.substr(0, module.rfind(u'/') + 1) + u"Quorel.exe", GuidToText(clsid),
                                      FormatWide("%u", CurrentProcessId()), module};
  HRESULT result = E_ABORT;
  if (const std::scoped_lock lock(mutex_); !stopped_) result = process_.Start(arguments);
  // A Stop meanwhile ends the process, and with it this wait.
  if (Succeeded(result)) result = process_.WaitUntilReady(kStartLimit);
  if (Failed(result)) return result;

  ComPtr<IUnknown> object;
  GetRunningObjectByName(ServerObjectName(clsid, Id()), object, Id());
  reader_ = object.As<ISxReader>();
  return reader_ ? S_OK : E_FAIL;
}

void ServerProcess::Stop() { Stop(kStopLimit); }

void ServerProcess::Stop(Deadline deadline) {
  {
    const std::scoped_lock lock(mutex_);
    stopped_ = true;
  }
  process_.Stop(deadline);
}

}  // namespace drevo
