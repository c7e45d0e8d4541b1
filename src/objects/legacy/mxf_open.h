// The open of an MXF source through our own reader, which can take long: it runs on a thread of its own while the
// input goes on with FFmpeg, and a context that is ready later may take over.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "mxf/mxf_context.h"
#include "platform/sync/clock.h"
#include "props/xml_node.h"

namespace drevo {

/// Made by the input's thread, which alone waits, takes and stops, but for Abort, which any thread may call; the open
/// runs on the pool.
class MxfOpen {
 public:
  /// Starts opening `path`.
  MxfOpen(std::u16string_view path, const XMLNodePtr& options);
  /// Aborts the open, without waiting for it: a read on a mount that has stopped answering is beyond any abort. The
  /// work closes the context once its open has returned.
  ~MxfOpen();
  MxfOpen(const MxfOpen&) = delete;
  MxfOpen& operator=(const MxfOpen&) = delete;

  /// Aborts the open, which then publishes nothing more; it still ends, and is waited for, as before.
  void Abort() { context_->SetAbort(true); }
  /// Whether the open has ended by `deadline`.
  bool Wait(Deadline deadline);
  /// The open context, once the open has ended well; else null. Its owner closes it from then on.
  ComPtr<MContextMXF> Take();
  /// What the open answered; E_PENDING while it runs.
  HRESULT Result();

 private:
  /// Shared with the work, which may outlast its owner.
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool givenUp = false;  ///< The owner went before the open ended, and left the context to the work.
    HRESULT result = E_PENDING;
  };

  const ComPtr<MContextMXF> context_ = MContextMXF::Create();
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  bool taken_ = false;
};

/// How long the input waits for the MXF open before it tries FFmpeg, ms: "mxf.open_time", 10 s for a clip list.
int64_t MxfWaitMs(std::u16string_view path, const XMLNodePtr& options);

}  // namespace drevo
