// A helper process that never outlives its parent. The two hold the ends of a lifeline, a socket pair: the child writes
// to it when it is ready, and each learns from it that the other has gone.
#pragma once

#include <mutex>
#include <span>
#include <string>

#include "platform/os/file.h"
#include "platform/sync/clock.h"

namespace drevo {

/// The parent's side. Once it has started, any thread may call.
class ChildProcess {
 public:
  ~ChildProcess() { Stop(0s); }

  /// Once only. Runs the program whose path is the first of `arguments`, without a shell or a search. It inherits the
  /// environment and the three standard streams, nothing else. kErrFileNotFound when it cannot be run.
  HRESULT Start(std::span<const std::u16string> arguments);
  /// kErrServerEnded when the child ends first, kErrTimeout when the deadline passes first.
  HRESULT WaitUntilReady(Deadline deadline);
  /// Asks the child to end and kills it if it has not by the deadline. On return it is gone.
  void Stop(Deadline deadline);

  uint32_t Id() const { return id_; }

 private:
  int id_ = 0;
  Descriptor lifeline_;
  std::once_flag stopped_;
};

// The child's side.

/// False when the parent has gone, or did not start this process as a ChildProcess.
bool SignalReadyToParent();
/// Returns when the parent asks this process to end, or has itself ended.
void WaitForParent(uint32_t parentId);

}  // namespace drevo
