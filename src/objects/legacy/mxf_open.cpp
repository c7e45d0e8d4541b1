/*
 * Runs the open of an MXF context on the pool and settles who closes it. The work sets `done` and
 * reads `givenUp` under one lock; the destructor reads `done` and sets `givenUp` under another.
 * Whichever comes second sees the other's mark, so an untaken context is closed by one side alone.
 */
#include "objects/legacy/mxf_open.h"

#include "platform/com/errors.h"
#include "platform/sync/thread_pool.h"
#include "props/props.h"

namespace drevo {
namespace {

constexpr int64_t kDefaultMxfWaitMs = 1000;
constexpr int64_t kUnlimitedMxfWaitMs = 100'000;
constexpr int64_t kClipListWaitMs = 10'000;

}  // namespace

int64_t MxfWaitMs(std::u16string_view path, const XMLNodePtr& options) {
  if (IsOwnClipListPath(path)) return kClipListWaitMs;
  const std::optional<int32_t> wait = TryGet<int32_t>(options, u"mxf.open_time");
  if (!wait) return kDefaultMxfWaitMs;
  // A stated 250 waits 250 ms; 0 or -1 waits 100,000 ms.
  return *wait > 0 ? *wait : kUnlimitedMxfWaitMs;
}

MxfOpen::MxfOpen(std::u16string_view path, const XMLNodePtr& options) {
  // The work has its own copies, since it may outlast this object.
  const auto open = [context = context_, state = state_, name = std::u16string(path), options] {
    const HRESULT result = Guarded([&] { return context->Open(name, options); });
    bool givenUp = false;
    {
      const std::scoped_lock lock(state->mutex);
      state->done = true;
      state->result = result;
      givenUp = state->givenUp;
    }
    state->ended.notify_all();
    if (givenUp) context->Close();
  };
  // With no work to set `done`, it is set here, or Wait would last until its deadline.
  if (Failed(QueueWork(open))) {
    const std::scoped_lock lock(state_->mutex);
    state_->done = true;
    state_->result = E_OUTOFMEMORY;
  }
}

MxfOpen::~MxfOpen() {
  context_->SetAbort(true);
  bool done = false;
  {
    const std::scoped_lock lock(state_->mutex);
    done = state_->done;
    state_->givenUp = !done;
  }
  if (done && !taken_) context_->Close();
}

bool MxfOpen::Wait(Deadline deadline) {
  std::unique_lock lock(state_->mutex);
  return deadline.Wait(state_->ended, lock, [&] { return state_->done; });
}

HRESULT MxfOpen::Result() {
  const std::scoped_lock lock(state_->mutex);
  return state_->result;
}

ComPtr<MContextMXF> MxfOpen::Take() {
  // E_PENDING is a failure code too, so a Take before the end gives null and leaves `taken_`
  // false.
  if (Failed(Result())) return nullptr;
  taken_ = true;
  return context_;
}

}  // namespace drevo
