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

/// The request of a later attempt, after `failures` servers have died of `query`. The first asks for the same frame;
/// the others ask ever further on, to get past what kills them. `last` is the frame delivered before, if any.
FrameQuery RetryQuery(FrameQuery query, int failures, const FrameTimeRecord& last, double frameRate);

/// A frame request that runs on the pool, so that its host's wait can end at its own limit while the reply is still on
/// its way.
class PooledFrameRequest;

/// A server is started by the first call that needs one, and replaced when it has died. Each gets the reader's options,
/// opens the source and takes up where the one before stood.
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
  ServerSource* AsServer() override { return this; }

 private:
  /// The running server, or a new one with the result of its open. When that open fails, the source is given up.
  HRESULT GetRemote(ComPtr<ServerProcess>& server);
  HRESULT Prepare(ServerProcess& server);
  /// Stops `server`, which is killed once `stop` has passed.
  void Dismiss(const ComPtr<ServerProcess>& server, Deadline stop);
  /// The result of `ask` for the reader of a server that lives to answer.
  template <class Ask>
  HRESULT AskServer(Ask ask);
  /// Asks `server` for a frame on the pool and waits until `deadline`, or until a BreakWait since `breaksBefore`. A
  /// request that is still under way then is left as the late one, and answers kErrTimeout or E_ABORT.
  HRESULT RequestFrame(const ComPtr<ServerProcess>& server, const FrameQuery& query, Deadline deadline,
                       uint32_t breaksBefore, ComPtr<IPlatformFrame>& frame);
  /// Waits for the late request, as RequestFrame waits, and takes what it left: the server that it failed on is
  /// replaced, and one that gave a frame that the host never got stands beyond `lastRecord_`. kErrTimeout or E_ABORT
  /// while it is still under way.
  HRESULT SettleLateRequest(Deadline deadline, uint32_t breaksBefore);

  const XMLNodePtr options_;
  std::atomic<bool> closed_ = false;
  std::atomic<uint32_t> breaks_ = 0;
  std::atomic<double> frameRate_ = 0;

  std::mutex startMutex_;  ///< Held while a server starts and opens. BreakWait and Close go past it.
  std::optional<Target> target_;
  CSRWComPtr<ServerProcess> server_;

  std::mutex frameMutex_;  ///< Held for a frame request, and guards the four below. Taken before `startMutex_`.
  FrameTimeRecord lastRecord_;
  ComPtr<ServerProcess> lastServer_;  ///< The one that stands at `lastRecord_`; null before the first frame.
  /// `lastServer_` has given a frame since `lastRecord_` that came too late for its host.
  bool beyondLastRecord_ = false;
  /// A request whose host stopped waiting at its limit, and whose reply the pool still awaits.
  std::shared_ptr<PooledFrameRequest> late_;
};

}  // namespace drevo
