#include "objects/packer/packer.h"

#include <algorithm>

#include "media/format/frame_record.h"
#include "platform/sync/clock.h"

namespace drevo {
namespace {

constexpr auto kRetryInterval = 1ms;

/// Whether the frame is worthless when late, and so must not wait for a receiver.
bool IsLive(IPlatformMediaFrame& frame, const FrameTimeRecord& record) {
  if (record.flags & (kFrameNoWait | kFrameLive)) return true;
  const ComPtr<IPlatformFrame> extended = Query<IPlatformFrame>(&frame);
  uint32_t bytes = 0;
  uint64_t link = 0;
  if (extended) extended->GetNamedValue(u"vn_link", &bytes, &link);
  return !extended || link != 0;
}

}  // namespace

/// One call to the receiver, made outside the lock: what it needs, and its place in the count that Close waits on.
class Packer::Call {
 public:
  /// Gives up `lock` for its lifetime. There must be a receiver.
  Call(Packer& packer, Lock& lock)
      : receiver(packer.receiver_), name(packer.name_), identity_(packer.identity_), packer_(packer), lock_(lock) {
    ++packer_.callsInFlight_;
    lock_.unlock();
  }
  ~Call() {
    receiver.Reset();
    identity_.Reset();
    lock_.lock();
    if (--packer_.callsInFlight_ == 0) packer_.changed_.notify_all();
  }

  IUnknown* Sender() const { return identity_ ? identity_.Get() : packer_.owner_; }

  ComPtr<IMReceiver_I> receiver;
  const std::u16string name;

 private:
  ComPtr<IUnknown> identity_;
  Packer& packer_;
  Lock& lock_;
};

/// A frame or an end notice on its way into the receiver, from its checks until its call returns, which a flush that
/// begins meanwhile lets arrive first. Made and ended under the lock.
class Packer::Pushing {
 public:
  explicit Pushing(Packer& packer) : packer_(packer) { packer_.pushesInFlight_.push_back(self_); }
  ~Pushing() {
    std::vector<std::thread::id>& pushes = packer_.pushesInFlight_;
    pushes.erase(std::find(pushes.begin(), pushes.end(), self_));
    packer_.changed_.notify_all();
  }
  Pushing(const Pushing&) = delete;
  Pushing& operator=(const Pushing&) = delete;

 private:
  Packer& packer_;
  const std::thread::id self_ = std::this_thread::get_id();
};

void Packer::Open(IUnknown* receiver) {
  const Lock lock(mutex_);
  stopped_ = flushing_ = false;
  if (receiver) ConnectReceiver(receiver, false);
}

void Packer::Close() {
  Lock lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
  ConnectReceiver(nullptr, false);
  identity_ = allowedSource_ = nullptr;
  changed_.wait(lock, [this] { return callsInFlight_ == 0; });
}

HRESULT Packer::ConnectReceiver(IUnknown* object, bool silent) {
  const Lock lock(mutex_);
  if (IsSameObject(object, receiver_.Get())) return S_FALSE;
  // An object that cannot receive leaves the connection as it was.
  ComPtr<IMReceiver_I> receiver = Query<IMReceiver_I>(object);
  if (object && !receiver) return E_NOINTERFACE;
  if (const ComPtr<IMReceiver_I> before = std::move(receiver_); before && !silent) {
    before->ReceiveStreamEnd(nullptr, nullptr, 0);
  }
  if (!receiver) return S_OK;

  receiver->ReceiveReset(nullptr, nullptr, kResetEndFlush);
  receiver_ = std::move(receiver);
  newlyConnected_ = true;
  stopped_ = false;
  changed_.notify_all();
  return S_OK;
}

HRESULT Packer::GetState(uint32_t* state, IUnknown** receiver) const {
  const Lock lock(mutex_);
  if (state) *state = stopped_ ? kStateClosed : kStateRunning;
  if (!receiver_) return S_FALSE;
  receiver_.As<IUnknown>().CopyTo(receiver);
  return S_OK;
}

void Packer::SetSenderInfo(bool packSingleInput, IUnknown* identity, IUnknown* source, std::u16string_view name) {
  const Lock lock(mutex_);
  name_ = name;
  identity_ = Query<IUnknown>(identity);
  allowedSource_ = Query<IUnknown>(source);
  packSingleInput_ = packSingleInput;
  changed_.notify_all();
}

bool Packer::IsStopped() const {
  const Lock lock(mutex_);
  return stopped_;
}

bool Packer::IsFlushing() const {
  const Lock lock(mutex_);
  return flushing_;
}

bool Packer::IsAllowed(IUnknown* source) const {
  if (!allowedSource_ || !source || source == allowedSource_.Get()) return true;
  return source != owner_ && Query<IUnknown>(source) == allowedSource_;
}

HRESULT Packer::WaitForReceiver(Lock& lock, IUnknown* source, Epoch epoch) {
  for (;; changed_.wait(lock)) {
    if (!IsAllowed(source)) return kErrWrongSource;
    if (IsStale(epoch)) return E_ABORT;
    if (stopped_) return kErrNotRunning;
    if (receiver_) return S_OK;
  }
}

HRESULT Packer::PushFrame(IUnknown* source, IPlatformMediaFrame* frame, std::optional<Epoch> epoch) {
  if (!frame) return E_POINTER;
  FrameTimeRecord record;
  frame->GetTime(&record);
  const bool live = IsLive(*frame, record);

  Lock lock(mutex_);
  const Epoch since = epoch.value_or(epoch_);
  for (;;) {
    if (live && !receiver_) return S_FALSE;
    if (const HRESULT result = live ? S_OK : WaitForReceiver(lock, source, since); Failed(result)) return result;
    if (std::exchange(newlyConnected_, false)) {
      MarkDiscontinuity(record);
      frame->SetTime(&record);
    }
    HRESULT result;
    {
      const Pushing pushing(*this);
      const Call call(*this, lock);
      result = call.receiver->ReceiveFrame(call.name.c_str(), call.Sender(), frame);
    }
    if (result != kErrTryAgain) return result;
    if (!receiver_) return kErrNotConnected;
    changed_.wait_for(lock, kRetryInterval);
  }
}

HRESULT Packer::ForwardStreamEnd(IUnknown* source, uint32_t flags, std::optional<Epoch> epoch) {
  Lock lock(mutex_);
  const Epoch since = epoch.value_or(epoch_);
  for (;; changed_.wait_for(lock, kRetryInterval)) {
    if (!source && !receiver_) return kErrNotConnected;
    const HRESULT ready = source ? WaitForReceiver(lock, source, since) : IsStale(since) ? E_ABORT : S_OK;
    if (Failed(ready)) return ready;
    HRESULT result;
    {
      const Pushing pushing(*this);
      const Call call(*this, lock);
      result = call.receiver->ReceiveStreamEnd(source ? call.name.c_str() : nullptr, call.Sender(), flags);
    }
    if (!source || result != kErrTryAgain) return result;
  }
}

void Packer::Reset(uint32_t flag) {
  {
    Lock lock(mutex_);
    flushing_ = flag == kResetBeginFlush;
    ++epoch_;
    changed_.notify_all();
    // A frame or an end that passed its checks before the flush began is on its way into the receiver and must
    // arrive first. The receiver may itself reset from inside the call, so the calling thread's own is not waited
    // for; nor one that another thread's call into the receiver holds there, as where the receiver positions from
    // its callback while the host positions too, and one of the two waits for the other.
    const auto othersDone = [this, self = std::this_thread::get_id()] {
      return std::all_of(pushesInFlight_.begin(), pushesInFlight_.end(),
                         [&](std::thread::id id) { return id == self; });
    };
    if (flushing_) changed_.wait_for(lock, kPushArrivalLimit, othersDone);
  }
  ForwardReset(flag);
}

void Packer::ForwardReset(uint32_t flag) {
  Lock lock(mutex_);
  if (!receiver_) return;
  const Call call(*this, lock);
  call.receiver->ReceiveReset(nullptr, call.Sender(), flag);
}

}  // namespace drevo
