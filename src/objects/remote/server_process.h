// The server, Quorel.exe: a process of its own that makes one object of this module and lends it to its parent.
#pragma once

#include <mutex>

#include "core/auto_obj_base.h"
#include "drevo/reader.h"
#include "platform/ipc/child_process.h"
#include "platform/sync/clock.h"

namespace drevo {

/// The name under which a server publishes its object.
std::u16string ServerObjectName(const GUID& clsid, uint32_t processId);

/// One server, from its start to its end. Once it has started, any thread may call.
class ServerProcess final : public AutoObjBase {
 public:
  ~ServerProcess() override { Stop(); }

  /// Once only. Runs the server that lies beside the module. kErrFileNotFound when that cannot be run, kErrServerEnded
  /// or kErrTimeout when it does not get ready, E_FAIL when it offers no reader, E_ABORT when it was stopped first.
  HRESULT Start(const GUID& clsid);
  /// The server closes its reader and ends, or is killed after a second or at `deadline`. Calls under way fail, and so
  /// does a Start under way or to come.
  void Stop();
  void Stop(Deadline deadline);

  uint32_t Id() const { return process_.Id(); }
  ISxReader& Reader() const { return *reader_; }

 private:
  std::mutex mutex_;  ///< Orders a Stop before the process has been started with its start.
  bool stopped_ = false;
  ChildProcess process_;
  ComPtr<ISxReader> reader_;
};

}  // namespace drevo
