/*
 * Receives frames from a sender and hands them to the test in counted batches. Take grants a
 * credit, ReceiveFrame spends it and refuses frames while there is none, and mutex_ and changed_
 * tie the two threads together.
 */
#include "system/recorder.h"

namespace drevo::test {
namespace {

constexpr std::chrono::minutes kPatience{1};

}  // namespace

std::vector<Delivery> Recorder::Take(size_t count) {
  std::unique_lock lock(mutex_);
  credit_ = count;
  // The patience runs from the last frame taken: play that goes on, however slowly the machine lets it, is waited for.
  const auto done = [&] { return taken_.size() >= count || ended_; };
  while (!done()) {
    const size_t before = taken_.size();
    if (!changed_.wait_for(lock, kPatience, [&] { return done() || taken_.size() != before; })) break;
  }
  // Credit left after an early end or a timeout is withdrawn, so later frames are refused until
  // the next Take.
  credit_ = 0;
  ended_ = false;
  return std::exchange(taken_, {});
}

bool Recorder::AwaitOffer() {
  std::unique_lock lock(mutex_);
  // The count is captured when the wait begins, so only a refusal after that satisfies it.
  return changed_.wait_for(lock, kPatience, [this, before = refusals_] { return refusals_ != before; });
}

std::string Recorder::Log() const {
  const std::scoped_lock lock(mutex_);
  return log_;
}

std::u16string Recorder::SenderName() const {
  const std::scoped_lock lock(mutex_);
  return senderName_;
}

// The caller must hold mutex_.
void Recorder::Note(const std::string& word) {
  log_ += (log_.empty() ? "" : " ") + word;
  changed_.notify_all();
}

HRESULT Recorder::QueryInterface(const GUID& iid, void** object) {
  *object = iid == IUnknown::kIid || iid == IMReceiver_I::kIid ? this : nullptr;
  return *object ? S_OK : E_NOINTERFACE;
}

HRESULT Recorder::ReceiveFrame(const char16_t* name, IUnknown* /*sender*/, IPlatformMediaFrame* frame) {
  if (discarding_) return S_OK;
  const Delivery delivery{S_OK, Query<IPlatformFrame>(frame)};
  std::unique_lock lock(mutex_);
  if (credit_ == 0) {
    ++refusals_;
    changed_.notify_all();
    return kErrTryAgain;
  }
  --credit_;
  senderName_ = name ? name : u"";
  Note(std::to_string(delivery.Number()));
  // The callback runs unlocked, so it may call methods that take mutex_.
  lock.unlock();

  if (onFrame) onFrame(delivery);
  lock.lock();
  // Stored only after the callback, so Take cannot return a full batch while the callback for its
  // last frame is running.
  taken_.push_back(delivery);
  changed_.notify_all();
  return S_OK;
}

HRESULT Recorder::ReceiveStreamEnd(const char16_t* /*name*/, IUnknown* /*sender*/, uint32_t /*flags*/) {
  const std::scoped_lock lock(mutex_);
  ended_ = true;
  Note("end");
  return S_OK;
}

HRESULT Recorder::ReceiveReset(const char16_t* /*name*/, IUnknown* /*sender*/, uint32_t flag) {
  const std::scoped_lock lock(mutex_);
  // A reset cancels an end that no Take has seen yet.
  ended_ = false;
  Note(flag == kResetBeginFlush ? "[" : "]");
  return S_OK;
}

}  // namespace drevo::test
