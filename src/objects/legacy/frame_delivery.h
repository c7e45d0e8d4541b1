// How the frames that a queue of a legacy input decodes reach the receiver: pictures through a thread of their own, on
// which each waits for the next to know where it ends and whether it is the last; sound held back by a block, or,
// without pictures, gathered into blocks of the set length; and each frame only while no restart has made it stale.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/worker_thread.h"
#include "decoders/output/picture_converter.h"
#include "media/ffmpeg/api.h"
#include "objects/legacy/input_state.h"

namespace drevo {

/// Made by its queue. The decoding thread delivers; the delivery thread, for pictures, hands on what it queued; the
/// input's thread starts a generation, clears and stops. Frames go to the receiver under the queue's name, which is
/// empty until the queue is named: a queue without a name tells nothing.
class FrameDelivery {
 public:
  /// What the delivery reads of its queue, all of which outlives it.
  struct Queue {
    LegacyInputState& input;
    const std::u16string& name;
    const std::atomic<bool>& open;
    /// Whether a restart waits for the decoding thread, which makes every frame stale until it is taken.
    std::function<bool()> seekPending;
    /// Set where a stretch of sound is left out whole: the next frame starts a new one.
    std::atomic<bool>& discontinuity;
    const CWorkerThread& decoder;
  };
  explicit FrameDelivery(Queue queue) : queue_(std::move(queue)) {}
  ~FrameDelivery() { StopThread(); }
  FrameDelivery(const FrameDelivery&) = delete;
  FrameDelivery& operator=(const FrameDelivery&) = delete;

  /// By the open, before the first frame: the stream's clock, its pictures' rate and the shape of their samples where a
  /// picture states none.
  void Describe(AVRational timeBase, double frameRate, AVRational sampleAspect) {
    timeBase_ = timeBase;
    frameRate_ = frameRate;
    sampleAspect_ = sampleAspect;
  }
  /// The thread that hands pictures on.
  HRESULT StartThread() {
    return thread_.Start([this] { return DeliveryLoop(); });
  }
  /// Asks the thread to stop and wakes every wait on it; StopThread then joins it.
  void RequestStop();
  void StopThread() { thread_.Stop(); }

  /// As the last frame was labelled; at first, as the open described the stream.
  FormatDescriptor Format() const {
    const std::scoped_lock lock(formatLock_);
    return format_;
  }
  /// Labels the stream's format anew, and answers the label.
  template <class Change>
  FormatDescriptor Relabel(Change change) {
    const std::scoped_lock lock(formatLock_);
    change(format_);
    return format_;
  }

  /// Makes every frame delivered so far stale. Returns once no delivery of one is under way.
  void BeginGeneration();
  /// The generation that frames decoded from now on belong to.
  uint64_t Generation() const { return generation_; }
  /// Drops the pictures that wait for the thread.
  void ClearFrames();
  /// For the decoding thread, as it takes a restart: what it held back or gathered of the old position goes.
  void Restart();

  /// For the decoding thread. The first `count` samples of `frame`, of `generation`. `target`: for the first frame
  /// after a seek, the seek's (stream units); -1 otherwise.
  HRESULT DeliverAudio(FrameTimeRecord time, const AVFrame& frame, int32_t count, int64_t target, uint64_t generation);
  /// For the decoding thread. A picture of `generation` with `captions`, handed straight to the receiver `backwards`,
  /// and otherwise queued for the thread, which this waits for while it has a few. S_FALSE for one queued or dropped.
  /// The picture before it ends where it starts, or at `previousEnd` where the decoder left out a picture that starts
  /// there (kNoTime for none).
  HRESULT DeliverVideo(FrameTimeRecord time, const AVFrame& frame, std::vector<uint8_t> captions, bool backwards,
                       uint64_t generation, Time previousEnd = kNoTime);
  /// For the decoding thread, at the end of the stream of `generation`: the sound gathered and held back goes, marked
  /// as the last, and the end is told; pictures played forwards leave that to the thread, after the last of them.
  /// Where a read `failed`, nothing is marked as the last: the file goes on beyond what could be read.
  void EndOfStream(bool picturesForwards, uint64_t generation, bool failed = false);

  /// Tells the receiver that the stream has ended.
  HRESULT NotifyStreamEnd();
  /// The same for the end that the decoding thread reached with the decoder of `generation`, unless a restart has
  /// come since, as for a frame: the end of the old position, told after the restart's reset, would mark the sound of
  /// the new one ended, and the picture's mix would then take the nothing that it holds for its sound.
  HRESULT NotifyStreamEndOf(uint64_t generation);

 private:
  struct QueuedFrame {
    ComPtr<IPlatformMediaFrame> frame;  ///< Null for the end of the stream.
    uint64_t generation = 0;
    Time previousEnd = kNoTime;
    bool failed = false;  ///< Of an end: a read failed, and the picture before it is not the last.
  };

  HRESULT DeliveryLoop();
  /// Hands a frame of `generation` to the receiver, unless a restart has come since it was decoded.
  HRESULT Deliver(IPlatformMediaFrame* frame, uint64_t generation);
  /// Hands on the gathered sound in whole blocks, and with `all` what is left as a shorter one.
  HRESULT DeliverSoundBlocks(bool all, uint64_t generation);
  /// Holds a frame without pictures back and hands on the one held before.
  HRESULT HoldBack(ComPtr<IPlatformMediaFrame> frame, uint64_t generation);
  /// What the MCC file has for the frame replaces `captions`; the ANC file's records go on the frame instead of any.
  void AttachSideCars(IPlatformMediaFrame& frame, const FrameTimeRecord& time, std::vector<uint8_t>& captions);
  bool IsSeekPending() const { return queue_.seekPending(); }

  const Queue queue_;
  AVRational timeBase_{1, 1};
  double frameRate_ = 0;
  AVRational sampleAspect_{0, 1};

  mutable std::mutex formatLock_;  ///< The decoding thread relabels the format; the others read it.
  FormatDescriptor format_{};

  // The decoding thread's own.
  PictureConverter converter_;
  /// Sound that plays without pictures, delivered once the next block or the end is known.
  QueuedFrame heldAudio_;
  /// Sound without pictures, gathered until it fills a block of the set length.
  struct GatheredSound {
    std::vector<uint8_t> bytes;  ///< Interleaved, in the format below.
    FrameTimeRecord time;        ///< Its start is that of the first byte; its flags go with the next block.
    FormatDescriptor format;
  } gathered_;

  std::mutex frameLock_;  ///< Guards the pictures waiting for the delivery thread.
  std::condition_variable framesChanged_;
  std::deque<QueuedFrame> frames_;

  /// Counts restarts. A frame carries the one that its decoder had taken, so that none of an old position reaches the
  /// receiver after the reset notice of a new one.
  std::atomic<uint64_t> generation_ = 0;
  std::mutex deliverLock_;  ///< Held while a frame is checked and handed over.

  CWorkerThread thread_;
};

}  // namespace drevo
