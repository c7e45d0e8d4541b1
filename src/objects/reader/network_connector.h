// Opens a network source in the background, attempt after attempt, until it answers.
#pragma once

#include <atomic>
#include <functional>

#include "core/worker_thread.h"
#include "objects/reader/reader_source.h"
#include "objects/reader/wait_state.h"

namespace drevo {

/// Whether a failed frame request means that the stream has broken. UDP and RTMP cannot tell that from any other
/// failure.
bool IsConnectionLost(std::u16string_view name, HRESULT result);

/// Whether a new connection, opened to resume after a frame, ends before it as the one before did: the server gave the
/// stream, which ended again on the way to that frame, its connection closed rather than stalled. Then the server holds
/// no more, whatever length it states, and each new try would end the same way.
bool EndsBeforeResumption(bool resumes, bool streamEnded, HRESULT opened);

/// Calls of Start and Stop must take turns; any thread may call the rest.
class NetworkConnector {
 public:
  struct Target {
    std::u16string url;
    XMLNodePtr options;
    ComPtr<ReaderSource> predecessor;  ///< What the reader has open meanwhile; may be null.
    FrameTimeRecord resumeAfter;       ///< Counts when it starts after 0.
  };

  /// `deliver` receives the open source, on the connector's thread.
  explicit NetworkConnector(std::function<void(ComPtr<ReaderSource>)> deliver) : deliver_(std::move(deliver)) {}
  ~NetworkConnector() { Stop(); }

  /// kErrBusy while connecting.
  HRESULT Start(Target target);
  /// Gives up. A source that has just opened may still be delivered.
  void Cancel();
  /// Gives up, and returns when nothing more will be delivered.
  void Stop();

  /// Since the last Start: whether the attempts ended without a source because the stream ends before the frame that
  /// they resume after (`EndsBeforeResumption`).
  bool HasGivenUp() const { return gaveUp_; }
  /// True from Start until Cancel, or until the source has been delivered.
  bool IsConnecting() const { return worker_.GetState() == CWorkerThread::State::kRunning; }
  /// Waits until the source has been delivered or the attempts have been given up; false when `deadline` came first.
  bool WaitUntilSettled(Deadline deadline) { return settled_.Wait(deadline); }
  NetworkWaitState& WaitState() { return waitState_; }

 private:
  HRESULT OpenNetworkSourceWithAttempts(const Target& target);
  /// Null when the attempt failed or was cancelled; then `endsBefore` tells whether trying again is of no use.
  ComPtr<ReaderSource> Attempt(const Target& target, bool& endsBefore);
  void ShowAttempts(const Target& target, int attempts);

  const std::function<void(ComPtr<ReaderSource>)> deliver_;
  NetworkWaitState waitState_;
  CSRWComPtr<ReaderSource> opening_;            ///< Whoever takes the source out of here decides what becomes of it.
  CEvent settled_{CEvent::kManualReset, true};  ///< Reset while attempts are under way.
  CWorkerThread worker_;
  std::atomic<bool> gaveUp_ = false;
};

}  // namespace drevo
