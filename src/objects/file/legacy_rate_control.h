// The hand-on of the frames that reach the file object's receiver side, at any rate and in either direction, when
// its own inputs only decode forwards: faster than normal it passes one frame and seeks ahead; backwards it seeks
// back step by step and passes only the frame before the last one.
#pragma once

#include <atomic>
#include <mutex>

#include "decoders/step_grid.h"
#include "objects/file/playback_mode.h"
#include "objects/packer/receiver_side.h"
#include "platform/sync/event.h"

namespace drevo {

/// How the rate control moves the inputs. Neither call may wait for a lock that a host call holds, since both come
/// from the threads that deliver frames: a busy lock gives kErrBusy.
class InputSeeker {
 public:
  virtual HRESULT SeekInputs(Time position, Time margin, bool waitForLock, bool capture) = 0;
  /// `frame` 0 or less counts from the end. kErrBusy also when an input still has a seek pending and not `force`.
  virtual HRESULT SeekInputsByFrames(int32_t frame, Time margin, bool force) = 0;
  /// What the inputs' sound of a stretch that ends at `stop`, on their time line, may still bring.
  virtual SoundOutlook SoundOutlookFor(Time /*stop*/) { return SoundOutlook::kUnknown; }
  /// kErrDevice where the disk failed under the rest of an input's file since its last seek, so that its streams
  /// ended for the failure and not at the end; S_OK otherwise.
  virtual HRESULT ReadFailure() { return S_OK; }
  /// The inputs decode only the pictures that show at the times of `grid` until their next seek, unless a reset
  /// notice has come since `epoch`, that of the frame that the grid goes on from. Whether any input took it.
  virtual bool DecodeAtSteps(const StepGrid& /*grid*/, Packer::Epoch /*epoch*/) { return false; }
  /// What the inputs' video tells of a step from `from`, on their time line.
  struct StepOutlook {
    /// 100 ns, the group of pictures about `from` as the container's index lists it; 0 where it does not.
    Time indexedGroup = 0;
    /// Pictures that a seek decodes beyond its frame before the next one can begin.
    int seekOverrun = 0;
  };
  virtual StepOutlook StepOutlookFor(Time /*from*/) { return {}; }

 protected:
  ~InputSeeker() = default;
};

/// The state of one run of the inputs, between their open and their close. Any thread may call.
class LegacyRateControl final : public ReceivedFrameSink {
 public:
  LegacyRateControl(FileContext& context, InputSeeker& seeker) : context_(context), seeker_(seeker) {}

  /// As after an open.
  void Reset();

  HRESULT DeliverFrame(IUnknown* sender, IPlatformMediaFrame* frame, Packer::Epoch epoch) override;
  HRESULT OnStreamEnd(IUnknown* sender, uint32_t flags, Packer::Epoch epoch) override;

  /// The fast and reverse paths take a position from here at their next frame. False when they are not running.
  bool QueuePosition(Time position, Time margin);
  /// The start of the last frame passed on, taken; nothing when none was.
  std::optional<Time> TakeLastDelivered();
  /// On a switch of direction.
  void ResetPreroll() { reversePreroll_ = 0; }

  /// The next frame that came after reset notice `after` (any frame without one) is copied and kept. Arm only once the
  /// flush of the seek that leads to it has begun, and name its epoch.
  void ArmCapture(std::optional<Packer::Epoch> after);
  /// The copy; nothing while none was made. `ended` says that the capture is over, with or without a copy, and
  /// `failure` why it came without one, where a read failed (S_OK otherwise).
  ComPtr<IPlatformMediaFrame> TakeCapture(bool& ended, HRESULT& failure);
  ComPtr<IPlatformMediaFrame> TakeCapture(bool& ended) {
    HRESULT failure = S_OK;
    return TakeCapture(ended, failure);
  }
  /// Gives up a capture for which no frame has begun to arrive; false when one has.
  bool CancelCapture();
  bool IsCaptureArmed() const { return captureState_ == kCaptureRequested; }
  /// A still's sound is waited for as long as the host waits for the still; backwards, every picture's a while.
  uint32_t SoundPatienceMs() const override;
  SoundOutlook SoundOutlookFor(Time stop) const override { return seeker_.SoundOutlookFor(stop); }
  /// While the inputs leave out the pictures that no step shows, the pictures that come keep their own starts.
  bool KeepsOwnStarts() const override { return stepsTold_; }

  /// Set whenever a frame is passed on.
  CEvent& ReadyEvent() { return ready_; }
  CEvent& CaptureDone() { return captured_; }

 private:
  enum : uint32_t { kCaptureIdle, kCaptureRequested, kCaptureCopying, kCaptureDone };
  static constexpr Time kNone = INT64_MAX;
  static constexpr Time kNoRequest = INT64_MIN;

  void Capture(IPlatformMediaFrame* frame, Packer::Epoch epoch);
  /// Ends a capture that is armed without a copy, for the read that `failure` ended.
  void FailCapture(HRESULT failure);
  /// Play of every frame after steps that left pictures out: kErrSeeking once it goes on from a position, S_OK to drop
  /// the frame where the inputs could not be moved now; nothing to pass the frame on.
  std::optional<HRESULT> ResumeAfterSteps(IPlatformMediaFrame& frame, FrameTimeRecord& time);
  HRESULT DeliverFastFrame(IUnknown* sender, IPlatformMediaFrame* frame, Packer::Epoch epoch);
  HRESULT DeliverReverseFrame(IUnknown* sender, IPlatformMediaFrame* frame, Packer::Epoch epoch);
  /// Learns the length of the groups of pictures from the key pictures of fast play's frames.
  void NoteKeyPicture(const FrameTimeRecord& time);
  std::optional<Time> TakePending();
  /// Goes to a position that the host asked for while frames came, if there is one.
  bool SeekToPending(double marginSeconds);
  HRESULT Seek(Time position, double marginSeconds);
  /// kErrSeeking once the inputs are on their way; S_OK when they could not be moved now, so that the sender goes on
  /// and its next frame tries again.
  HRESULT StepTo(Time position, double marginSeconds);
  HRESULT Push(IUnknown* sender, IPlatformMediaFrame* frame, Packer::Epoch epoch, const FrameTimeRecord& time);
  double MaxForwardRate() const;

  FileContext& context_;
  InputSeeker& seeker_;

  std::atomic<Time> lastDelivered_ = kNone;
  std::atomic<double> reversePreroll_ = 0;  ///< Seconds.
  std::atomic<bool> deliveryBusy_ = false;
  std::atomic<Time> pendingPosition_ = kNoRequest;
  std::atomic<double> pendingMargin_ = 0;  ///< Seconds.
  std::atomic<uint32_t> stepCount_ = 1;
  std::atomic<bool> lastPushedEnds_ = false;    ///< The frame passed on last was marked as the last.
  std::atomic<bool> steppedBackToEnd_ = false;  ///< Fast play went beyond the end, and back to the last frame.
  std::atomic<bool> retryStep_ = false;         ///< The last step could not move the inputs.
  /// Fast play that decodes on: the frames that end before this time are passed over; kNone for no step under way.
  std::atomic<Time> stepDue_ = kNone;
  /// The inputs were told the grid of the steps since their last seek, so that the frames on their way lack pictures.
  std::atomic<bool> stepsTold_ = false;
  /// Of the frame passed on last by fast play: where the next one starts.
  std::atomic<Time> lastStop_ = kNone;
  /// Where play of every frame after steps goes on, until its first frame has come; kNone otherwise.
  std::atomic<Time> resumeAt_ = kNone;
  /// Of fast play's frames in order: the start of the last key picture (kNone for none), and the longest run from one
  /// to the next (0 until two have come), by which a step is reached by decoding on or by a seek (`ReadsThrough`).
  std::atomic<Time> lastKeyStart_ = kNone;
  std::atomic<Time> keyInterval_ = 0;
  CEvent ready_{CEvent::kManualReset};

  std::atomic<uint32_t> captureState_ = kCaptureIdle;
  /// A frame of this epoch or an earlier one is of the old position. Set before the state is.
  std::atomic<int64_t> captureAfter_ = -1;
  CEvent captured_{CEvent::kManualReset};
  std::mutex captureMutex_;  ///< Guards the copy and the failure.
  HRESULT captureFailure_ = S_OK;
  ComPtr<IPlatformMediaFrame> capturedFrame_;
};

}  // namespace drevo
