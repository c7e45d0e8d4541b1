// The calling side of calls between processes.
#pragma once

#include <memory>
#include <mutex>

#include "drevo/com_ptr.h"
#include "platform/ipc/channel.h"
#include "platform/ipc/object_table.h"

namespace drevo {

/// Stands for the object of an entry, with those of its interfaces that protocol.h lists. Calls do not wait for each
/// other, so BreakWait reaches a blocked request; it cuts off, half a second later, those that the server has not
/// ended. A request for a frame waits for its reply half a second longer than its own limit, an open as long as it
/// takes, and every other call 20 s. Every operation, QueryInterface included, answers kErrServerUnavailable when the
/// call did not get there and kErrCallFailed when no sound reply came in time.
ComPtr<IUnknown> MakeProxy(TableEntry entry);

/// How long a call that has no limit of its own may take: property calls may open the source again.
inline constexpr auto kCallLimit = 20s;

constexpr bool IsRemoteFailure(HRESULT result) { return result == kErrServerUnavailable || result == kErrCallFailed; }

/// Ends, from another thread, the calls that a proxy makes on the thread of a CutScope: for work that its caller has
/// given up, which would otherwise wait for a server that hangs as long as the call may take. A call under way when
/// Cut comes, or made after it, answers kErrCallFailed. Thread-safe.
class CallCutter {
 public:
  void Cut();

 private:
  friend class CutScope;
  friend class CallUnderCutter;

  std::mutex mutex_;
  bool cut_ = false;
  Channel* channel_ = nullptr;  ///< That of the call under way.
};

/// The calls of proxies on this thread, while it lives, are those of `cutter`.
class CutScope {
 public:
  explicit CutScope(std::shared_ptr<CallCutter> cutter);
  ~CutScope();
  CutScope(const CutScope&) = delete;
  CutScope& operator=(const CutScope&) = delete;

 private:
  std::shared_ptr<CallCutter> before_;
};

/// The calls of proxies on this thread, while it lives, wait for their replies until `deadline` at the latest, and then
/// answer kErrCallFailed as for a server that hangs: for calls that share one limit, as those that prepare a server.
class CallDeadlineScope {
 public:
  explicit CallDeadlineScope(Deadline deadline);
  ~CallDeadlineScope();
  CallDeadlineScope(const CallDeadlineScope&) = delete;
  CallDeadlineScope& operator=(const CallDeadlineScope&) = delete;

 private:
  Deadline before_;
};

}  // namespace drevo
