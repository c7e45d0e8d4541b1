#include "objects/reader/server_source.h"

#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/time/seconds.h"
#include "drevo/file.h"
#include "objects/reader/inner_source.h"
#include "objects/remote/proxy.h"
#include "platform/sync/event.h"
#include "platform/sync/thread_pool.h"
#include "platform/text/case.h"
#include "props/attribute_text.h"
#include "props/props.h"
#include "reader/sources/context_factory.h"

namespace drevo {
namespace {

/// How many servers a call may see die before it answers their failure: a frame request, within its limit, or the
/// host's open, within that of the open.
constexpr int kMaxFrameAttempts = 9;
constexpr int kMaxAttempts = 5;
constexpr auto kPauseBetweenAttempts = 10ms;
/// How long a server that is given up has to end of itself.
constexpr auto kStopLimit = 1s;
/// How long the replacement of the source, or the host's Close, waits for a server to end before it leaves the rest
/// to the pool: one that ends of itself does so at once, and one that hangs is not worth the host's time.
constexpr auto kCloseWait = 500ms;
/// How long the calls that hand a new server the reader's options may take together.
constexpr auto kPrepareLimit = 5s;
/// How much later than the limit of the open in the server its reply may come.
constexpr auto kOpenReplyGrace = 500ms;
/// How long the reply to an open without a limit of its own may take, as that of any call without one: a server that
/// stops answering in it is then taken to hang.
constexpr auto kUnlimitedOpenReply = 20s;

/// A reply takes its time to come even where the server answers at once: a host's wait for one is never shorter.
constexpr auto kLeastReplyWait = 100ms;
/// How often a host that waits for a reply looks whether a BreakWait has come.
constexpr auto kBreakPollInterval = 20ms;

/// Whether the request counts from the frame delivered last.
bool IsRelative(const FrameQuery& query) { return query.IsByIndex() ? query.index < 0 : query.seconds < 0; }

FrameQuery AtTime(FrameQuery query, double seconds) {
  query.index = FrameQuery::kNext;
  query.seconds = std::max(seconds, 0.0);
  return query;
}

/// The request with what is left of `deadline` as the server's wait.
FrameQuery Within(FrameQuery query, Deadline deadline) {
  if (!deadline.IsNever()) query.wait = deadline.Remaining().count();
  return query;
}

/// A server that did not get ready died or hung as one that was serving does. What tells of this process stays.
HRESULT AsStartFailure(HRESULT result) {
  const bool told = Succeeded(result) || result == kErrFileNotFound || result == E_ABORT || result == E_OUTOFMEMORY;
  return told ? result : kErrServerUnavailable;
}

/// Copies the root's values, but for the two that describe the client; the first remote failure, or S_OK.
HRESULT CopyPropsToObject(const XMLNodePtr& options, IMProps& target) {
  for (const Attribute& option : options->GetAttributes()) {
    if (EqualsNoCase(option.name, kExternalProcess) || EqualsNoCase(option.name, kServerProcessId)) continue;
    if (const HRESULT result = target.SetValue(option.name.c_str(), option.text.c_str()); IsRemoteFailure(result)) {
      return result;
    }
  }
  return S_OK;
}

/// The options text of an open, followed by those of its options that the host has changed since.
std::u16string WithLaterChanges(const std::u16string& text, const XMLNodePtr& options) {
  const XMLNodePtr given = CreateNode(u"given");
  const XMLNodePtr changed = CreateNode(u"changed");
  ParseAttributes(given, text);
  for (const Attribute& option : given->GetAttributes()) {
    if (const auto now = Get<std::u16string>(options, option.name); now != option.text) Set(changed, option.name, now);
  }
  return text + SaveAttributesToText(changed);
}

/// How long the host waits for the reply to an open that keeps `limit` in the server.
Deadline OpenReplyDeadline(Deadline limit) {
  return limit.IsNever() ? Deadline(kUnlimitedOpenReply) : Deadline(limit.Remaining() + kOpenReplyGrace);
}

}  // namespace

class PooledFrameRequest {
 public:
  /// Where the servers stood for the host when the request was made.
  struct Position {
    FrameTimeRecord last;          ///< Of the frame delivered last.
    ComPtr<ServerProcess> server;  ///< The one that stands at `last`; null before the first frame.
    bool beyond = false;           ///< `server` has given a frame since `last` that its host never got.
  };

  PooledFrameRequest(ComPtr<ServerSource> source, const FrameQuery& query, Deadline deadline, Position position)
      : source_(std::move(source)),
        deadline_(deadline),
        position_(std::move(position)),
        format_(query.format ? std::optional(*query.format) : std::nullopt),
        hints_(query.hintsText ? std::optional<std::u16string>(query.hintsText) : std::nullopt),
        query_(query) {
    // The host's arguments live only as long as its call.
    query_.format = format_ ? &*format_ : nullptr;
    query_.hintsText = hints_ ? hints_->c_str() : nullptr;
    query_.hints = nullptr;
  }
  PooledFrameRequest(const PooledFrameRequest&) = delete;
  PooledFrameRequest& operator=(const PooledFrameRequest&) = delete;

  /// On the pool, or on the host's thread where there is no limit to end at. It starts a server where there is none.
  /// The proxy waits for each reply until half a second after the limit that the server keeps, and a server that
  /// misses it hangs: where the host has stopped waiting, it is killed at once, so that it is given up even if no
  /// request follows.
  void Run() {
    ComPtr<ServerProcess> server;
    // Let go of at once: the source keeps a late request, which must not keep the source.
    HRESULT result = std::exchange(source_, nullptr)->GetRemote(server);
    ComPtr<IPlatformFrame> frame;
    bool resynced = false;
    if (Succeeded(result)) {
      InnerSource reader(&server->Reader());
      // A new server, or one that has given a frame since the last one delivered, first gives the last frame once
      // more, so that a relative request goes on from it as the old one would have.
      if (IsRelative(query_) && position_.server && (position_.server != server || position_.beyond)) {
        result = Resync(reader);
        resynced = Succeeded(result) || result == kErrNotSupported || result == kErrNothingOpen;
        if (resynced) result = S_OK;
      }
      if (Succeeded(result)) result = reader.GetFrame(Within(query_, deadline_), frame);
    }
    std::unique_lock lock(mutex_);
    server_ = std::move(server);
    result_ = result;
    frame_ = std::move(frame);
    resynced_ = resynced;
    ended_ = true;
    const bool abandoned = abandoned_;
    lock.unlock();
    changed_.notify_all();
    if (abandoned && IsRemoteFailure(result) && server_) server_->Stop(Deadline(0s));
  }

  /// Whether it ended before `deadline`, or before `broken` answered true. Where it did not, it is abandoned.
  bool WaitUntilEnded(Deadline deadline, const std::function<bool()>& broken) {
    std::unique_lock lock(mutex_);
    while (!ended_ && !broken() && !deadline.HasPassed()) {
      std::min(deadline, Deadline(kBreakPollInterval)).Wait(changed_, lock, [&] { return ended_; });
    }
    abandoned_ = !ended_;
    return ended_;
  }

  // Once it has ended.
  /// The one that it asked; null where none could be started.
  const ComPtr<ServerProcess>& Server() const { return server_; }
  HRESULT Result() const { return result_; }
  const ComPtr<IPlatformFrame>& Frame() const { return frame_; }
  /// The server was brought to the frame delivered last first.
  bool Resynced() const { return resynced_; }

 private:
  /// A live source, which has no length, goes on from where it is now.
  HRESULT Resync(InnerSource& reader) const {
    double length = 0;
    HRESULT result = reader.GetDuration(length);
    if (result != S_OK) return result;
    ComPtr<IPlatformFrame> frame;
    return reader.GetFrame(Within(AtTime(query_, TimeToSeconds(position_.last.start)), deadline_), frame);
  }

  ComPtr<ServerSource> source_;  ///< Until the request has a server.
  const Deadline deadline_;
  const Position position_;
  const std::optional<FormatDescriptor> format_;
  const std::optional<std::u16string> hints_;
  FrameQuery query_;

  std::mutex mutex_;  ///< Guards the six below.
  std::condition_variable changed_;
  bool ended_ = false;
  bool abandoned_ = false;
  ComPtr<ServerProcess> server_;
  HRESULT result_ = E_PENDING;
  ComPtr<IPlatformFrame> frame_;
  bool resynced_ = false;
};

// Keeping a server.

HRESULT ServerSource::Open() {
  // The source is made for this open, so that every break that reaches it before the open ends is meant for the open.
  const uint32_t breaksBefore = 0;
  std::optional<Deadline> limit;
  {
    const std::scoped_lock lock(startMutex_);
    if (target_) limit = OpenLimit(target_->name, options_);
  }
  HRESULT result = E_UNEXPECTED;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    ComPtr<ServerProcess> server;
    result = GetRemote(server, {.openLimit = limit, .breaksBefore = breaksBefore});
    if (!IsRemoteFailure(result) || (limit && limit->HasPassed())) return result;
    SleepFor(kPauseBetweenAttempts);
  }
  return result;
}

HRESULT ServerSource::GetRemote(ComPtr<ServerProcess>& server, const StartTerms& terms) {
  const std::scoped_lock lock(startMutex_);
  if (closed_) return E_UNEXPECTED;
  if ((server = server_.Get())) return S_OK;

  server = MakeCounted<ServerProcess>();
  // In this order, so that a Close either is seen here or finds the server.
  starting_.Assign(server);
  HRESULT result = closed_ || IsBroken(terms) ? E_ABORT : AsStartFailure(server->Start(CLSID_DrevoFFM_I));
  if (Succeeded(result)) {
    server_.Assign(server);
    result = closed_ || IsBroken(terms) ? E_ABORT : Prepare(*server, terms);
  }
  starting_.Reset();
  if (Succeeded(result)) {
    if (target_) opened_ = true;
    return result;
  }
  server_.Reset();
  server->Stop(IsRemoteFailure(result) ? Deadline(0s) : kStopLimit);
  // The host learns that its open failed, and nothing stands to go back to.
  if (!opened_ && !IsRemoteFailure(result)) target_.reset();
  return closed_ ? E_ABORT : result;
}

HRESULT ServerSource::Prepare(ServerProcess& server, const StartTerms& terms) {
  {
    // A server that stops answering fails them all at one limit, rather than each at its own.
    const CallDeadlineScope setup(kPrepareLimit);
    ComPtr<IMProps2> props;
    if (const HRESULT result = server.Reader().QueryInterface(IMProps2::kIid, props.PutVoid()); Failed(result)) {
      return result;
    }
    HRESULT result = props->SetValue(kExternalProcess.data(), u"false");
    if (!IsRemoteFailure(result)) result = CopyPropsToObject(options_, *props);
    if (!IsRemoteFailure(result)) result = props->SetValue(kIsServer.data(), u"true");
    if (IsRemoteFailure(result)) return result;
  }
  Set(options_, kServerProcessId, static_cast<int32_t>(server.Id()));
  if (!target_) return S_OK;
  if (IsBroken(terms)) return E_ABORT;

  const CallDeadlineScope opening(OpenReplyDeadline(terms.openLimit.value_or(OpenLimit(target_->name, options_))));
  return server.Reader().Open(target_->name.c_str(), WithLaterChanges(target_->optionsText, options_).c_str());
}

void ServerSource::Dismiss(const ComPtr<ServerProcess>& server, Deadline stop) {
  if (!server) return;
  server->Stop(stop);
  server_.ResetIf(server.Get());
}

HRESULT ServerSource::BreakWait() {
  ++breaks_;
  // The host's open, which a break ends, gives up a server that is still starting.
  if (const ComPtr<ServerProcess> starting = starting_.Get(); starting && !opened_) starting->Stop(Deadline(0s));
  const ComPtr<ServerProcess> server = server_.Get();
  // A server that cannot even take the break hangs: it goes now, so that a Close after the break need not wait for it,
  // and the next call starts another.
  if (server && IsRemoteFailure(server->Reader().BreakWait())) server->Stop(Deadline(0s));
  return S_OK;
}

void ServerSource::Close() {
  closed_ = true;
  // One that is still starting fails its start or its preparation with this, and is given up by its starter.
  if (const ComPtr<ServerProcess> starting = starting_.Get()) starting->Stop(Deadline(0s));
  if (const ComPtr<ServerProcess> server = server_.Detach()) server->Stop();
}

void ServerSource::CloseWithoutWaiting() {
  closed_ = true;
  if (const ComPtr<ServerProcess> starting = starting_.Get()) starting->Stop(Deadline(0s));
  const ComPtr<ServerProcess> server = server_.Detach();
  if (!server) return;
  // The work owns the server and the event, so that either may outlive this call.
  const auto stopped = std::make_shared<CEvent>(CEvent::kManualReset);
  if (Failed(QueueWork([server, stopped] {
        server->Stop();
        stopped->Set();
      }))) {
    return server->Stop();
  }
  stopped->Wait(kCloseWait);
}

// Asking it.

template <class Ask>
HRESULT ServerSource::AskServer(Ask ask) {
  for (int attempt = 1;; ++attempt) {
    ComPtr<ServerProcess> server;
    if (const HRESULT started = GetRemote(server); Failed(started)) return started;
    const Deadline limit(kCallLimit);
    const HRESULT result = ask(server->Reader());
    if (!IsRemoteFailure(result)) return result;
    // The server died, or hung until the call's limit, which then has had its time.
    Dismiss(server, Deadline(0s));
    if (attempt == kMaxAttempts || limit.HasPassed()) return result;
    SleepFor(kPauseBetweenAttempts);
  }
}

ComPtr<IMProps2> ServerSource::GetProps() {
  ComPtr<IMProps2> props;
  AskServer([&](ISxReader& reader) { return reader.QueryInterface(IMProps2::kIid, props.PutVoid()); });
  return props;
}

HRESULT ServerSource::GetFormat(FormatDescriptor& format) {
  return AskServer([&](ISxReader& reader) { return reader.GetFormat(&format); });
}

HRESULT ServerSource::GetDuration(double& seconds) {
  return AskServer([&](ISxReader& reader) { return reader.GetDuration(&seconds); });
}

HRESULT ServerSource::GetFileName(std::u16string& name) {
  return AskServer([&](ISxReader& reader) { return InnerSource(&reader).GetFileName(name); });
}

HRESULT ServerSource::GetFrame(const FrameQuery& query, ComPtr<IPlatformFrame>& frame) {
  const uint32_t breaksBefore = breaks_;
  const std::scoped_lock lock(frameMutex_);
  const Deadline deadline = query.wait < 0 ? Deadline::Never() : Deadline(Ticks(query.wait));
  if (const HRESULT settled = SettleLateRequest(deadline, breaksBefore); Failed(settled)) return settled;
  HRESULT result = E_UNEXPECTED;
  for (int attempt = 1; attempt <= kMaxFrameAttempts; ++attempt) {
    if (breaks_ != breaksBefore) return E_ABORT;
    // Each try asks for the same frame: one that is not the frame asked for is never delivered in its place.
    result = RequestFrame(query, deadline, breaksBefore, frame);
    if (!IsRemoteFailure(result)) return result;
    // A server that failed at the limit, or after a break, hung: this request has had its time.
    if (breaks_ != breaksBefore) return E_ABORT;
    if (deadline.HasPassed()) return kErrTimeout;
  }
  return result;
}

HRESULT ServerSource::RequestFrame(const FrameQuery& query, Deadline deadline, uint32_t breaksBefore,
                                   ComPtr<IPlatformFrame>& frame) {
  const auto request =
      std::make_shared<PooledFrameRequest>(ComPtr<ServerSource>(this), query, deadline,
                                           PooledFrameRequest::Position{lastRecord_, lastServer_, beyondLastRecord_});
  if (deadline.IsNever() || Failed(QueueWork([request] { request->Run(); }))) {
    request->Run();
  } else if (!request->WaitUntilEnded(std::max(deadline, Deadline(kLeastReplyWait)),
                                      [&] { return breaks_ != breaksBefore; })) {
    late_ = request;
    return breaks_ != breaksBefore ? E_ABORT : kErrTimeout;
  }

  const HRESULT result = request->Result();
  if (IsRemoteFailure(result)) {
    Dismiss(request->Server(), breaks_ != breaksBefore || deadline.HasPassed() ? Deadline(0s) : kStopLimit);
    return result;
  }
  if (request->Resynced()) {
    lastServer_ = request->Server();
    beyondLastRecord_ = false;
  }
  frame = request->Frame();
  // A wait frame, which has no stop, says nothing of the source's position.
  if (FrameTimeRecord record; Succeeded(result) && frame && Succeeded(frame->GetTime(&record)) && record.stop != 0) {
    lastRecord_ = record;
    lastServer_ = request->Server();
    beyondLastRecord_ = false;
  }
  return result;
}

HRESULT ServerSource::SettleLateRequest(Deadline deadline, uint32_t breaksBefore) {
  if (!late_) return S_OK;
  if (!late_->WaitUntilEnded(deadline, [&] { return breaks_ != breaksBefore; })) {
    return breaks_ != breaksBefore ? E_ABORT : kErrTimeout;
  }
  const std::shared_ptr<PooledFrameRequest> late = std::exchange(late_, nullptr);
  // It found the server hung or dead.
  if (IsRemoteFailure(late->Result())) {
    Dismiss(late->Server(), Deadline(0s));
    return S_OK;
  }
  if (late->Resynced()) {
    lastServer_ = late->Server();
    beyondLastRecord_ = false;
  }
  FrameTimeRecord record;
  const ComPtr<IPlatformFrame>& frame = late->Frame();
  if (!Succeeded(late->Result()) || !frame || Failed(frame->GetTime(&record)) || record.stop == 0) return S_OK;
  if (lastServer_ == late->Server()) {
    beyondLastRecord_ = true;
  } else if (!lastServer_) {
    // Nothing stands before that frame to go back to: another server starts from the start.
    Dismiss(late->Server(), kStopLimit);
  }
  return S_OK;
}

}  // namespace drevo
