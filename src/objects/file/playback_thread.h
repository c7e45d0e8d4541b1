// The thread that takes frames from a reader and pushes them through the packer, as fast as the receiver takes them.
#pragma once

#include "core/worker_thread.h"
#include "drevo/reader.h"
#include "objects/file/playback_mode.h"
#include "objects/file/playback_rules.h"

namespace drevo {

/// Calls of Start and Finish must take turns; any thread may call the rest, the playback thread itself included.
/// No lock is held while the reader or the receiver is called.
class PlaybackThread {
 public:
  explicit PlaybackThread(FileContext& context) : context_(context) {}

  /// Starts the thread, paused.
  HRESULT Start(ComPtr<ISxReader> reader);
  /// Closes the packer and ends the thread, which was started with `reader`.
  void Finish(ISxReader& reader);

  /// Backwards, without a position, play starts from the end.
  void Play();
  /// The frame in hand is still delivered.
  void Pause() { playing_ = false; }
  bool IsPlaying() const { return playing_; }
  /// Makes a thread that plays look at the rate again, even when it has come to the end.
  void OnRateChanged();

  /// Makes `position` that of the next frame. False when it already was.
  bool Cue(Time position);
  /// The same inside a flush, after which the receiver gets no frame of the old position. S_FALSE when the thread has
  /// not come to it in time; it still will.
  HRESULT Jump(Time position);

 private:
  /// What one pass is to do.
  struct Order {
    std::optional<Time> position;
    Packer::Epoch epoch;
  };

  HRESULT Run(ISxReader& reader);
  /// Nothing during a flush, whose end wakes the thread.
  std::optional<Order> TakeOrder();
  bool IsCued();
  /// Fetches and pushes one frame. False when the thread is to sleep until it is woken.
  bool PlayOneFrame(ISxReader& reader, const Order& order);
  /// Notes the slot of the frame about to be pushed: the one `asked` for, else where the position or the picture lies.
  void TakeSlot(IPlatformFrame& frame, const FrameTimeRecord& record, const Order& order, std::optional<int64_t> asked);
  /// A frame in `slot` follows the one pushed last where it lies in the slot next to that one's, in either direction;
  /// else, as a step passes over slots, it is marked as a discontinuity.
  void MarkHowItFollows(FrameTimeRecord& record, int64_t slot) const;
  FrameTimeRecord Stamp(IPlatformFrame& frame, const Order& order, const PlaybackStep& step, OutPointMode mode);
  HRESULT Push(IPlatformFrame& frame, const FrameTimeRecord& record, const Order& order);
  void SendStreamEnd(const Order& order);

  FileContext& context_;
  std::atomic<bool> playing_ = false;

  std::mutex mutex_;  ///< Guards these two.
  std::optional<Time> requestedPosition_;
  int flushes_ = 0;  ///< The jumps between their two notices.

  CEvent positionTaken_{CEvent::kManualReset};
  CEvent notPushing_{CEvent::kManualReset, true};

  /// The thread's own: the record pushed last, while that was the out point's picture.
  std::optional<FrameTimeRecord> held_;
  /// The thread's own: the slot of the frame pushed last, on the grid of its source's rate.
  std::optional<int64_t> slot_;
  SlotGrid slots_;
  bool pushed_ = false;  ///< The thread's own: a frame has been pushed since Start.

  CWorkerThread worker_;
};

}  // namespace drevo
