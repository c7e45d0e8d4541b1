// The file object's way out: holds the connected receiver and pushes frames and notices to it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drevo/com_ptr.h"
#include "drevo/file.h"

namespace drevo {

/// A push that has been on its way to the receiver for this long is inside it and held there: a flush that waits for it
/// goes on without it, since the receiver may be waiting for the very call that flushes.
constexpr std::chrono::milliseconds kPushArrivalLimit{500};

/// Any thread may call, also from inside a call to the receiver; but not Close from there, which would wait for itself.
class Packer {
 public:
  /// Counts the reset notices. A frame or notice that was meant for the receiver before one is stale after it.
  using Epoch = uint64_t;

  /// `owner` is the object that the receiver sees as the sender. It is not counted, so that a thread that pushes never
  /// holds its last reference.
  explicit Packer(IUnknown* owner) : owner_(owner) {}

  /// Lets pushes through, and connects `receiver` unless that is null.
  void Open(IUnknown* receiver);
  /// Ends the waiting pushes, lets go of the receiver and waits for the calls that are inside it.
  void Close();

  // As in IMPacker_I.
  HRESULT ConnectReceiver(IUnknown* object, bool silent);
  HRESULT GetState(uint32_t* state, IUnknown** receiver) const;
  void SetSenderInfo(bool packSingleInput, IUnknown* identity, IUnknown* source, std::u16string_view name);

  bool PacksSingleInput() const { return packSingleInput_; }
  /// Between Close and the next Open.
  bool IsStopped() const;
  bool IsFlushing() const;
  Epoch CurrentEpoch() const { return epoch_; }

  /// Waits for a receiver and offers it the frame every millisecond until it is no longer busy. Gives its answer, or:
  /// - E_ABORT during a flush, and after any reset notice since `epoch` (without one, since the call);
  /// - kErrNotRunning when closed, and kErrNotConnected when a busy receiver goes away;
  /// - kErrWrongSource when another source than `source` is the allowed one.
  ///
  /// A live frame is spared all of these: without a receiver it is dropped, with S_FALSE.
  HRESULT PushFrame(IUnknown* source, IPlatformMediaFrame* frame, std::optional<Epoch> epoch = {});
  /// With a `source`, waits as PushFrame does. Without one it tries once; kErrNotConnected when there is no receiver.
  /// Either way E_ABORT during a flush, and after any reset notice since `epoch`: the end is the old position's.
  HRESULT ForwardStreamEnd(IUnknown* source, uint32_t flags, std::optional<Epoch> epoch = {});

  /// Begins or ends a flush, and tells the receiver. A begin waits for the frames and end notices that other threads
  /// are handing to the receiver, so that none of them comes after the notice; for at most kPushArrivalLimit.
  void Reset(uint32_t flag);
  /// Only tells the receiver.
  void ForwardReset(uint32_t flag);

 private:
  class Call;
  class Pushing;
  using Lock = std::unique_lock<std::recursive_mutex>;

  HRESULT WaitForReceiver(Lock& lock, IUnknown* source, Epoch epoch);
  /// A reset notice has come since `epoch`, or a flush is under way.
  bool IsStale(Epoch epoch) const { return flushing_ || epoch != epoch_; }
  bool IsAllowed(IUnknown* source) const;

  IUnknown* const owner_;
  std::atomic<bool> packSingleInput_ = true;
  std::atomic<Epoch> epoch_ = 0;  ///< Changed under the lock.

  mutable std::recursive_mutex mutex_;  ///< Guards all below. A receiver is called under it only as it comes or goes.
  std::condition_variable_any changed_;
  ComPtr<IMReceiver_I> receiver_;
  ComPtr<IUnknown> identity_;       ///< Presented in place of the owner, unless null.
  ComPtr<IUnknown> allowedSource_;  ///< An object's identity; null allows all.
  std::u16string name_ = u"MPacker";
  bool stopped_ = true;
  bool flushing_ = false;
  bool newlyConnected_ = false;  ///< The next frame is the receiver's first.
  int callsInFlight_ = 0;
  /// The threads inside a call of PushFrame or ForwardStreamEnd to the receiver.
  std::vector<std::thread::id> pushesInFlight_;
};

}  // namespace drevo
