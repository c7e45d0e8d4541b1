#include "objects/reader/engine_source.h"

#include "core/text/paths.h"
#include "core/time/seconds.h"
#include "platform/sync/event.h"
#include "platform/sync/thread_pool.h"

namespace drevo {
namespace {

/// A UDP source that is being closed in the background, and so may still hold its port.
class ClosingPort {
 public:
  ClosingPort() { ++count_; }
  ClosingPort(const ClosingPort&) : ClosingPort() {}
  ~ClosingPort() {
    if (--count_ == 0) count_.notify_all();
  }

  static void WaitForAll() {
    while (const int count = count_) count_.wait(count);
  }

 private:
  static inline std::atomic<int> count_ = 0;
};

/// How long a Close waits for its source to stop before it leaves the rest to the background: a read of a file on a
/// mount that has stopped answering cannot be broken off, and the host's Close must not wait for the mount.
constexpr auto kCloseWait = 500ms;

/// The engine counts a negative time in whole frames, as far as an index can count them.
Time ToEngineTime(double seconds) {
  if (seconds >= 0) return SecondsToTime(seconds);
  return std::min<Time>(RoundToTime(std::trunc(std::max<double>(seconds, INT32_MIN))), FrameQuery::kNext);
}

}  // namespace

HRESULT EngineSource::Open(const ComPtr<ReaderSource>& predecessor, const FrameTimeRecord* resumeAfter) {
  if (IsUdp()) {
    if (predecessor && predecessor->IsEngine()) predecessor->Close();
    ClosingPort::WaitForAll();
  }
  const HRESULT result = engine_.Open(name_, resumeAfter);
  // What the open started may wait for a read that hangs, which an open given up at its limit or at a break must not.
  if (Failed(result)) CloseInBackground(result == kErrTimeout || result == E_ABORT ? 0ms : kCloseWait);
  return result;
}

HRESULT EngineSource::GetFrame(const FrameQuery& query, ComPtr<IPlatformFrame>& frame) {
  if (IsClosed()) return kErrNothingOpen;
  const FrameHints hints = FrameHints::From(query.hints);
  return query.IsByIndex() ? engine_.GetFrameByIndex(query.index, query.wait, hints, frame)
                           : engine_.GetFrame(ToEngineTime(query.seconds), query.wait, hints, frame);
}

HRESULT EngineSource::GetFormat(FormatDescriptor& format) {
  const FormatDescriptor current = engine_.GetDescriptor();
  if (IsClosed()) return kErrNothingOpen;
  format = current;
  return S_OK;
}

HRESULT EngineSource::GetDuration(double& seconds) {
  const Time length = engine_.GetLength();
  if (IsClosed()) return kErrNothingOpen;
  seconds = length < 0 ? -1 : TimeToSeconds(length);
  return length < 0 ? S_FALSE : S_OK;
}

HRESULT EngineSource::GetFileName(std::u16string& name) {
  name = name_;
  return S_OK;
}

HRESULT EngineSource::BreakWait() {
  engine_.BreakWait();
  return S_OK;
}

void EngineSource::Close() {
  {
    const std::scoped_lock lock(mutex_);
    if (!closedAt_) closedAt_ = engine_.GetPositionInfo();
  }
  engine_.Stop();
}

void EngineSource::CloseWithoutWaiting() { CloseInBackground(kCloseWait); }

void EngineSource::CloseInBackground(std::chrono::milliseconds wait) {
  if (IsUdp()) {
    if (Failed(QueueWork([port = ClosingPort(), self = ComPtr(this)] { self->Close(); }))) Close();
    return;
  }
  // The work owns the source and the event, so that either may outlive this call.
  const auto stopped = std::make_shared<CEvent>(CEvent::kManualReset);
  if (Failed(QueueWork([stopped, self = ComPtr(this)] {
        self->Close();
        stopped->Set();
      }))) {
    return Close();
  }
  stopped->Wait(wait);
}

FrameTimeRecord EngineSource::GetPositionInfo() {
  const std::scoped_lock lock(mutex_);
  return closedAt_.value_or(engine_.GetPositionInfo());
}

bool EngineSource::IsUdp() const { return HasUrlScheme(name_, u"udp"); }

bool EngineSource::IsClosed() {
  const std::scoped_lock lock(mutex_);
  return closedAt_.has_value();
}

}  // namespace drevo
