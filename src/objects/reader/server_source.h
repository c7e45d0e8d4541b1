// A reader in the server process as the source of a reader, so that a decoder that crashes takes down only that.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "core/guarded_ptr.h"
#include "drevo/props.h"
#include "objects/reader/reader_source.h"
#include "objects/remote/server_process.h"
#include "platform/sync/clock.h"

namespace drevo {

inline constexpr std::u16string_view kExternalProcess = u"external_process";
/// Set on the reader in the server, which must never start a server of its own.
inline constexpr std::u16string_view kIsServer = u"_external_process_";
inline constexpr std::u16string_view kServerProcessId = u"quorel_pid";

/// A frame request that runs on the pool, so that its host's wait can end at its own limit while the reply is still on
/// its way.
class PooledFrameRequest;

/// A server is started by the first call that needs one, and replaced when it has died or hangs. Each gets the reader's
/// options, opens the source and takes up where the one before stood. A frame request that finds no server starts one
/// as part of its work on the pool, so that its host's wait keeps its limit however long the start takes; the request
/// after it waits for that work first. What is delivered is always the frame asked for: a request that the servers die
/// of, again and again, answers their failure.
class ServerSource final : public ReaderSource {
 public:
  /// What each server opens.
  struct Target {
    std::u16string name;
    std::u16string optionsText;
  };

  /// Without a target its servers have nothing open, and serve only properties.
  ServerSource(XMLNodePtr options, std::optional<Target> target)
      : options_(std::move(options)), target_(std::move(target)) {}

  HRESULT Open();
  /// Null when no server can be had.
  ComPtr<IMProps2> GetProps();

  HRESULT GetFrame(const FrameQuery& query, ComPtr<IPlatformFrame>& frame) override;
  HRESULT GetFormat(FormatDescriptor& format) override;
  HRESULT GetDuration(double& seconds) override;
  HRESULT GetFileName(std::u16string& name) override;
  HRESULT BreakWait() override;
  void Close() override;
  /// As Close, but a server that does not end at once is stopped on the pool.
  void CloseWithoutWaiting() override;
  ServerSource* AsServer() override { return this; }

 private:
  friend class PooledFrameRequest;

  /// What a call that may start a server asks of the start: for the host's own open, one limit for all its tries, and
  /// its end at a BreakWait. Another start has the open's limit afresh, and ends only at a Close.
  struct StartTerms {
    std::optional<Deadline> openLimit;
    std::optional<uint32_t> breaksBefore;
  };

  /// The running server, or a new one with the result of its open: kErrServerUnavailable where it died or hung before
  /// it was ready, a remote failure where it did so while it was being prepared. When the first open fails for another
  /// reason, the source is given up.
  HRESULT GetRemote(ComPtr<ServerProcess>& server, const StartTerms& terms = {});
  HRESULT Prepare(ServerProcess& server, const StartTerms& terms);
  bool IsBroken(const StartTerms& terms) const { return terms.breaksBefore && breaks_ != *terms.breaksBefore; }
  /// Stops `server`, which is killed once `stop` has passed, and gives it up; null does nothing.
  void Dismiss(const ComPtr<ServerProcess>& server, Deadline stop);
  /// The result of `ask` for the reader of a server that lives to answer.
  template <class Ask>
  HRESULT AskServer(Ask ask);
  /// Asks the server for a frame on the pool, starting one where there is none, and waits until `deadline`, or until a
  /// BreakWait since `breaksBefore`. A request that is still under way then is left as the late one, and answers
  /// kErrTimeout or E_ABORT. A server that failed is given up.
  HRESULT RequestFrame(const FrameQuery& query, Deadline deadline, uint32_t breaksBefore,
                       ComPtr<IPlatformFrame>& frame);
  /// Waits for the late request, as RequestFrame waits, and takes what it left: the server that it failed on is
  /// replaced, and one that gave a frame that the host never got stands beyond `lastRecord_`. kErrTimeout or E_ABORT
  /// while it is still under way.
  HRESULT SettleLateRequest(Deadline deadline, uint32_t breaksBefore);

  const XMLNodePtr options_;
  std::atomic<bool> closed_ = false;
  std::atomic<uint32_t> breaks_ = 0;

  std::mutex startMutex_;  ///< Held while a server starts and opens. BreakWait and Close go past it.
  std::optional<Target> target_;
  /// A server has opened the target, so that a failure since gives the source up no more. Written under the lock.
  std::atomic<bool> opened_ = false;
  CSRWComPtr<ServerProcess> server_;
  CSRWComPtr<ServerProcess> starting_;  ///< One that is not yet ready, for Close to reach.

  std::mutex frameMutex_;  ///< Held for a frame request, and guards the four below.
  FrameTimeRecord lastRecord_;
  ComPtr<ServerProcess> lastServer_;  ///< The one that stands at `lastRecord_`; null before the first frame.
  /// `lastServer_` has given a frame since `lastRecord_` that came too late for its host.
  bool beyondLastRecord_ = false;
  /// A request whose host stopped waiting at its limit, and whose reply the pool still awaits.
  std::shared_ptr<PooledFrameRequest> late_;
};

}  // namespace drevo
