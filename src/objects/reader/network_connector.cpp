/*
 * Runs connection attempts on a worker thread until one opens, the stream proves to end too early,
 * or the connector is cancelled. Attempt publishes its source in opening_, where Cancel can take
 * it away and close it; a source that has opened goes to deliver_ from the worker. settled_ tells
 * waiting threads when that is over.
 */
#include "objects/reader/network_connector.h"

#include "core/text/paths.h"
#include "objects/reader/engine_source.h"
#include "props/props.h"

namespace drevo {
namespace {

constexpr auto kPauseBetweenAttempts = 100ms;

}  // namespace

bool IsConnectionLost(std::u16string_view name, HRESULT result) {
  if (result == kErrConnectionLost) return IsUrl(name);
  return Failed(result) && result != E_ABORT && (HasUrlScheme(name, u"udp") || HasUrlScheme(name, u"rtmp"));
}

bool EndsBeforeResumption(bool resumes, bool streamEnded, HRESULT opened) {
  return resumes && streamEnded && opened == kErrConnectionLost;
}

HRESULT NetworkConnector::Start(Target target) {
  if (IsConnecting()) return kErrBusy;
  Stop();
  gaveUp_ = false;
  waitState_.Reset();
  ShowAttempts(target, 0);
  // Reset before the worker starts, so that a wait right after Start cannot pass on the last run's
  // signal. If the worker does not start, it is set again, or the wait would last to its deadline.
  settled_.Reset();
  const HRESULT result = worker_.Start([this, target = std::move(target)] {
    const HRESULT attempts = OpenNetworkSourceWithAttempts(target);
    settled_.Set();
    return attempts;
  });
  if (Failed(result)) settled_.Set();
  return result;
}

void NetworkConnector::Cancel() {
  // The stop comes first: an attempt that assigns its source after the Detach then sees it and
  // does not open.
  worker_.RequestStop();
  if (const ComPtr<ReaderSource> source = opening_.Detach()) source->Close();
}

void NetworkConnector::Stop() {
  Cancel();
  worker_.Stop();
}

HRESULT NetworkConnector::OpenNetworkSourceWithAttempts(const Target& target) {
  for (int attempts = 1; worker_.ShouldRun(); ++attempts) {
    bool endsBefore = false;
    if (ComPtr<ReaderSource> source = Attempt(target, endsBefore)) {
      deliver_(std::move(source));
      return S_OK;
    }
    if (endsBefore) {
      gaveUp_ = true;
      return kErrConnectionLost;
    }
    ShowAttempts(target, attempts);
    worker_.WakeEvent().Wait(kPauseBetweenAttempts);
  }
  return E_ABORT;
}

ComPtr<ReaderSource> NetworkConnector::Attempt(const Target& target, bool& endsBefore) {
  const auto source = MakeCounted<EngineSource>(target.url, target.options);
  // In this order, so that a Cancel is either seen here or finds the source.
  opening_.Assign(source);
  const FrameTimeRecord* const resumeAfter = target.resumeAfter.start > 0 ? &target.resumeAfter : nullptr;
  const HRESULT opened = worker_.ShouldRun() ? source->Open(target.predecessor, resumeAfter) : E_ABORT;
  endsBefore = EndsBeforeResumption(resumeAfter, source->EndedBeforeFirstFrame(), opened);
  ComPtr<ReaderSource> unclaimed = opening_.Detach();
  // After a Cancel has taken the source, `unclaimed` is null, so even an Open that succeeded
  // delivers nothing.
  return Succeeded(opened) ? unclaimed : nullptr;
}

void NetworkConnector::ShowAttempts(const Target& target, int attempts) {
  const bool captioned = Get(target.options, u"network.show_attempts", false);
  waitState_.PrepareNetworkWaitFrame(Get<std::u16string>(target.options, u"network.open_image"),
                                     captioned ? AttemptsCaption(target.url, attempts) : u"");
}

}  // namespace drevo
