#include "objects/reader/server_source.h"

#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/time/seconds.h"
#include "drevo/file.h"
#include "media/format/frame_duration.h"
#include "objects/reader/inner_source.h"
#include "objects/remote/proxy.h"
#include "platform/sync/thread_pool.h"
#include "platform/text/case.h"
#include "props/attribute_text.h"
#include "props/props.h"

namespace drevo {
namespace {

constexpr int kMaxAttempts = 5;
constexpr auto kPauseBetweenAttempts = 10ms;
/// How long a server that is given up has to end of itself.
constexpr auto kStopLimit = 1s;

/// A reply takes its time to come even where the server answers at once: a host's wait for one is never shorter.
constexpr auto kLeastReplyWait = 100ms;
/// How often a host that waits for a reply looks whether a BreakWait has come.
constexpr auto kBreakPollInterval = 20ms;

/// For each retry of a frame request.
constexpr int32_t kFramesSkipped[] = {0, 1, 2, 3, 40, 50, 60, 70};

/// Whether the request counts from the frame delivered last.
bool IsRelative(const FrameQuery& query) { return query.IsByIndex() ? query.index < 0 : query.seconds < 0; }

FrameQuery AtTime(FrameQuery query, double seconds) {
  query.index = FrameQuery::kNext;
  query.seconds = std::max(seconds, 0.0);
  return query;
}

/// Copies the root's values, but for the two that describe the client.
void CopyPropsToObject(const XMLNodePtr& options, IMProps& target) {
  for (const Attribute& option : options->GetAttributes()) {
    if (EqualsNoCase(option.name, kExternalProcess) || EqualsNoCase(option.name, kServerProcessId)) continue;
    target.SetValue(option.name.c_str(), option.text.c_str());
  }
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

}  // namespace

class PooledFrameRequest {
 public:
  /// Where `resyncAt` is set, the server first gives the frame that starts there, so that a relative request goes on
  /// from it.
  PooledFrameRequest(ComPtr<ServerProcess> server, const FrameQuery& query, std::optional<Time> resyncAt)
      : server_(std::move(server)),
        resyncAt_(resyncAt),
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

  /// On the pool, or on the host's thread where there is no limit to end at. The proxy waits for each reply until
  /// half a second after the limit that the server keeps, and a server that misses it hangs: where the host has
  /// stopped waiting, it is killed at once, so that it is given up even if no request follows.
  void Run() {
    InnerSource reader(&server_->Reader());
    ComPtr<IPlatformFrame> frame;
    HRESULT result = S_OK;
    if (resyncAt_) {
      // A live source, which has no length, goes on from where it is now.
      double length = 0;
      result = reader.GetDuration(length);
      if (result == S_OK) result = reader.GetFrame(AtTime(query_, TimeToSeconds(*resyncAt_)), frame);
      frame.Reset();
    }
    const bool resynced = !resyncAt_ || Succeeded(result) || result == kErrNotSupported || result == kErrNothingOpen;
    if (resynced) result = reader.GetFrame(query_, frame);
    std::unique_lock lock(mutex_);
    result_ = result;
    frame_ = std::move(frame);
    resynced_ = resyncAt_ && resynced;
    ended_ = true;
    const bool abandoned = abandoned_;
    lock.unlock();
    changed_.notify_all();
    if (abandoned && IsRemoteFailure(result)) server_->Stop(Deadline(0s));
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
  const ComPtr<ServerProcess>& Server() const { return server_; }
  HRESULT Result() const { return result_; }
  const ComPtr<IPlatformFrame>& Frame() const { return frame_; }
  /// The server was brought to `resyncAt` first.
  bool Resynced() const { return resynced_; }

 private:
  const ComPtr<ServerProcess> server_;
  const std::optional<Time> resyncAt_;
  const std::optional<FormatDescriptor> format_;
  const std::optional<std::u16string> hints_;
  FrameQuery query_;

  std::mutex mutex_;  ///< Guards the five below.
  std::condition_variable changed_;
  bool ended_ = false;
  bool abandoned_ = false;
  HRESULT result_ = E_PENDING;
  ComPtr<IPlatformFrame> frame_;
  bool resynced_ = false;
};

FrameQuery RetryQuery(FrameQuery query, int failures, const FrameTimeRecord& last, double frameRate) {
  const int32_t skipped = failures > 0 ? kFramesSkipped[failures - 1] : 0;
  if (skipped == 0) return query;
  const double duration = FrameRateToExactDuration(frameRate, kSecond / kDefaultFrameRate) / kSecond;
  if (IsRelative(query)) {
    return Get(query.hints, u"reverse", false) ? AtTime(query, TimeToSeconds(last.start) - (skipped + 1) * duration)
                                               : AtTime(query, TimeToSeconds(last.stop) + skipped * duration);
  }
  if (!query.IsByIndex()) return AtTime(query, query.seconds + skipped * duration);
  query.index += std::min(skipped, INT32_MAX - query.index);
  return query;
}

// Keeping a server.

HRESULT ServerSource::Open() {
  ComPtr<ServerProcess> server;
  return GetRemote(server);
}

HRESULT ServerSource::GetRemote(ComPtr<ServerProcess>& server) {
  const std::scoped_lock lock(startMutex_);
  if (closed_) return E_UNEXPECTED;
  if ((server = server_.Get())) return S_OK;

  server = MakeCounted<ServerProcess>();
  if (const HRESULT result = server->Start(CLSID_DrevoFFM_I); Failed(result)) return result;
  // In this order, so that a Close is either seen here or finds the server.
  server_.Assign(server);
  const HRESULT result = closed_ ? E_ABORT : Prepare(*server);
  if (Succeeded(result)) return result;
  server_.Reset();
  server->Stop();
  target_.reset();
  return closed_ ? E_ABORT : result;
}

HRESULT ServerSource::Prepare(ServerProcess& server) {
  ComPtr<IMProps2> props;
  if (const HRESULT result = server.Reader().QueryInterface(IMProps2::kIid, props.PutVoid()); Failed(result)) {
    return result;
  }
  props->SetValue(kExternalProcess.data(), u"false");
  CopyPropsToObject(options_, *props);
  props->SetValue(kIsServer.data(), u"true");
  Set(options_, kServerProcessId, static_cast<int32_t>(server.Id()));
  if (!target_) return S_OK;

  const HRESULT result =
      server.Reader().Open(target_->name.c_str(), WithLaterChanges(target_->optionsText, options_).c_str());
  if (FormatDescriptor format; Succeeded(server.Reader().GetFormat(&format))) frameRate_ = format.video.rate;
  return result;
}

void ServerSource::Dismiss(const ComPtr<ServerProcess>& server, Deadline stop) {
  const std::scoped_lock lock(startMutex_);
  server->Stop(stop);
  if (server_.Get() == server) server_.Reset();
}

HRESULT ServerSource::BreakWait() {
  ++breaks_;
  const ComPtr<ServerProcess> server = server_.Get();
  // A server that cannot even take the break hangs: it goes now, so that a Close after the break need not wait for it,
  // and the next call starts another.
  if (server && IsRemoteFailure(server->Reader().BreakWait())) server->Stop(Deadline(0s));
  return S_OK;
}

void ServerSource::Close() {
  closed_ = true;
  if (const ComPtr<ServerProcess> server = server_.Get()) server->Stop();
  // One that is still starting is gone by the time the lock is free.
  const std::scoped_lock lock(startMutex_);
  server_.Reset();
}

// Asking it.

template <class Ask>
HRESULT ServerSource::AskServer(Ask ask) {
  for (int attempt = 1;; ++attempt) {
    ComPtr<ServerProcess> server;
    if (const HRESULT started = GetRemote(server); Failed(started)) return started;
    const HRESULT result = ask(server->Reader());
    if (!IsRemoteFailure(result)) return result;
    Dismiss(server, kStopLimit);
    if (attempt == kMaxAttempts) return result;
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
  for (int failures = 0; failures <= std::ssize(kFramesSkipped); ++failures) {
    if (breaks_ != breaksBefore) return E_ABORT;
    ComPtr<ServerProcess> server;
    const HRESULT started = GetRemote(server);
    if (breaks_ != breaksBefore) return E_ABORT;
    if (Failed(started)) return started;
    FrameQuery attempt = RetryQuery(query, failures, lastRecord_, frameRate_);
    if (!deadline.IsNever()) attempt.wait = deadline.Remaining().count();
    const HRESULT result = RequestFrame(server, attempt, deadline, breaksBefore, frame);
    if (!IsRemoteFailure(result)) return result;
    // A server that has not answered by the limit, or after a break, hangs: it is replaced as a dead one is, but
    // by the next request, since this one has had its time.
    const bool hangs = breaks_ != breaksBefore || deadline.HasPassed();
    Dismiss(server, hangs ? Deadline(0s) : kStopLimit);
    if (hangs) return breaks_ != breaksBefore ? E_ABORT : kErrTimeout;
  }
  return E_UNEXPECTED;
}

HRESULT ServerSource::RequestFrame(const ComPtr<ServerProcess>& server, const FrameQuery& query, Deadline deadline,
                                   uint32_t breaksBefore, ComPtr<IPlatformFrame>& frame) {
  // A new server, or one that has given a frame since the last one delivered, first gives the last frame once more, so
  // that it goes on as the old one would have.
  const bool outOfStep = lastServer_ != server || beyondLastRecord_;
  std::optional<Time> resyncAt;
  if (IsRelative(query) && lastServer_ && outOfStep) resyncAt = lastRecord_.start;
  const auto request = std::make_shared<PooledFrameRequest>(server, query, resyncAt);
  if (deadline.IsNever() || Failed(QueueWork([request] { request->Run(); }))) {
    request->Run();
  } else if (!request->WaitUntilEnded(std::max(deadline, Deadline(kLeastReplyWait)),
                                      [&] { return breaks_ != breaksBefore; })) {
    late_ = request;
    return breaks_ != breaksBefore ? E_ABORT : kErrTimeout;
  }

  if (request->Resynced()) {
    lastServer_ = server;
    beyondLastRecord_ = false;
  }
  frame = request->Frame();
  // A wait frame, which has no stop, says nothing of the source's position.
  if (FrameTimeRecord record;
      Succeeded(request->Result()) && frame && Succeeded(frame->GetTime(&record)) && record.stop != 0) {
    lastRecord_ = record;
    lastServer_ = server;
    beyondLastRecord_ = false;
  }
  return request->Result();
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
