// The worker that decodes ahead of the host in either direction, and the fetches that take its frames.
#pragma once

#include <mutex>
#include <optional>

#include "core/worker_thread.h"
#include "reader/engine/position.h"
#include "reader/engine/reverse.h"

namespace drevo {

/// What the worker needs of a source. It is called by one thread at a time.
class FrameSource {
 public:
  /// The frame at `position` or, without one, the frame after the one assembled last. kErrEndOfStream when there is
  /// none. After E_ABORT, only a position leads to a defined frame.
  virtual HRESULT AssembleFrame(std::optional<Time> position, CEvent& abort, ComPtr<IPlatformFrame>& frame) = 0;
  /// The frame at `position`, or an earlier one back to `earliest` where the way to `position` passes it anyway, as a
  /// decoder that starts at a key frame decodes the pictures before the one wanted.
  virtual HRESULT AssembleFrameFrom(Time position, Time /*earliest*/, CEvent& abort, ComPtr<IPlatformFrame>& frame) {
    return AssembleFrame(position, abort, frame);
  }
  /// Says that the frames assembled from now on, in order, end with the one at `last`, so that the decoding need not
  /// run ahead of it; without a time, play goes on.
  virtual void AssembleUntil(std::optional<Time> /*last*/) {}
  /// Of the groups of pictures assembled so far, in 100 ns; 0 where it is not known.
  virtual double GroupLength() const { return 0; }
  /// Whether the frame after the one assembled last is reached by decoding on; not where the decoding ended its run
  /// with that frame, and would go back to a key frame for the next.
  virtual bool ReadsOn() const { return true; }
  /// Whether a run that `AssembleUntil` ends would have the frame after its last reached from a position, so that
  /// play which goes on from there decodes again from a key frame.
  virtual bool EndingRunCostsPlay() const { return true; }

 protected:
  ~FrameSource() = default;
};

/// How far to decode ahead; taken anew with every fetch.
struct CacheRules {
  FrameGrid grid;
  int forwardCache = 0;  ///< The frames kept ready behind the one delivered last.
  int minSeek = 0;       ///< Up to this many frames ahead, reading on beats seeking.
  int reverseStep = 1;
  size_t reverseBytes = kReverseStepBytes;  ///< What the frames of one step backwards may take in all.
};

struct FetchRequest {
  ResolvedPosition position;
  Direction direction = Direction::kForward;
  CacheRules rules;
  Deadline deadline = Deadline::Never();
  /// The source answers without waiting on the world outside and long before the deadline, so that a fetch which finds
  /// the worker idle may assemble the frame on its own thread: that saves two hand-overs between threads, which on a
  /// busy machine cost more than a small picture's decoding.
  bool mayAssembleHere = false;
};

/// The frame fetched last stays cached: at the front going forwards, at the back going backwards. One thread at a time
/// fetches. A fetch that has to wait ends with E_ABORT on its `abort` event, with kErrTimeout at its deadline, and with
/// the source's failure when that stops the worker.
class DecodeAhead {
 public:
  /// The number of cached frames is published in `options`.
  DecodeAhead(FrameSource& source, XMLNodePtr options) : source_(source), options_(std::move(options)) {}
  ~DecodeAhead() { Stop(); }

  HRESULT Start();
  /// Ends the worker and empties the cache.
  void Stop();

  /// A position beyond either end gives the frame at that end, as does the neighbour of that frame.
  HRESULT Fetch(const FetchRequest& request, CEvent& abort, FrameCacheEntry& entry);
  /// A frame that the cache holds; any other is assembled on the calling thread, which leaves the worker idle and the
  /// cache empty.
  HRESULT FetchDirect(const FetchRequest& request, CEvent& abort, FrameCacheEntry& entry);
  /// Sets the worker on its way to a frame that will be fetched next.
  void Prefetch(const FetchRequest& request);
  /// Forgets that the source has ended, and with that all frames.
  void ForgetEnd();
  /// Whether a direct fetch keeps the last frame of the source for the next.
  bool KeepsLastFrame() const;
  /// The frame fetched last did not reach the host: the next fetch finds its frame by its time, not as a neighbour.
  void ForgetFetched();
  /// Of the source's groups of pictures, as the last assembly left it: 100 ns, 0 where not known.
  double GroupLength() const;

 private:
  /// What the frames at hand are good for.
  enum class Standing {
    kNowhere,
    kAtFetchedFrame,  ///< The cache stands at the frame fetched last.
    kAfterDirect,     ///< The source stands behind the frame fetched last.
  };

  /// One call of the source.
  struct Job {
    std::optional<Time> position;
    /// The first frame of a reverse step may start this early.
    std::optional<Time> earliest;
  };

  // The fetching side; under the lock. Each Take answers null when it has to wait, having told the worker what for.
  void Adopt(const FetchRequest& request);
  const FrameCacheEntry* TakeNeighbour();
  const FrameCacheEntry* TakeAt(Time time);
  void AimForward(Time time);
  void AimReverse(Time time);
  /// Drops all frames and plans, and with them whatever the worker is assembling.
  void Restart();

  // The worker's side; but for the first three, under the lock.
  HRESULT DecodeAheadThread();
  bool RunOneJob();
  /// With the source's lock held; the assembly ends early on `abort`. False when there was nothing to do.
  bool RunOneJob(CEvent& abort);
  std::optional<Job> NextForwardJob() const;
  std::optional<Job> NextReverseJob();
  void AcceptFrame(FrameCacheEntry entry, const Job& job);
  /// Whether `entry`, which `job` brought, lies beyond the place that the job was sent back to after memory ran out:
  /// the source could not go back there, as a live stream cannot, and the frames in between are lost.
  bool FollowsLostFrames(const FrameCacheEntry& entry, const Job& job) const;
  void AcceptFailure(HRESULT result, const Job& job);
  /// Ends the job under way, which failed outside the source, as one that the source failed.
  void FailJob(HRESULT result);
  void FinishReverseStep();

  FrameSource& source_;
  const XMLNodePtr options_;

  std::mutex sourceMutex_;    ///< Held while the source is in use. It comes before `mutex_`.
  mutable std::mutex mutex_;  ///< Guards all from here to the events.
  FrameCache cache_;
  CacheRules rules_;
  Direction direction_ = Direction::kForward;
  Standing standing_ = Standing::kNowhere;
  std::optional<Time> target_;  ///< The position that the worker was sent to; once frames are cached, they answer it.
  bool readsOn_ = true;         ///< What the source said of reading on after the job that it ran last.
  bool endingRunCostsPlay_ = true;  ///< What the source said of ending a run after the job that it ran last.
  std::optional<ReverseStep> step_;
  int emptySteps_ = 0;     ///< Steps in a row that brought no earlier frame; each makes the next one longer.
  size_t frameBytes_ = 0;  ///< Of the frame made last, which bounds how far a step backwards reaches.
  bool startReached_ = false;
  /// The last fetch jumped forwards, and nothing is decoded ahead of it until play goes on from there: a host that
  /// scrubs would otherwise wait for pictures that it never asks for, and a host that plays on has its next frame
  /// assembled for it at once.
  bool jumped_ = false;
  /// Where the last fetch jumped to, when the one before it jumped forwards too, as a host that scrubs jumps, or when
  /// it followed play and ending the run there costs play from there nothing: the frame there, and those read on to
  /// over a short jump, are decoded for themselves alone, without the decoding that play from there would want. Where
  /// ending the run would have play decode from a key frame again, a single jump is taken for the start of play, as a
  /// cue is.
  std::optional<Time> scrubsTo_;
  /// The host has had frames in order since the open. Only a jump after them may be a scrub's: one before them starts
  /// play, as a cue does, or the connection that is made again to go on with play.
  bool played_ = false;
  bool lastJumped_ = false;
  bool awaited_ = false;    ///< A fetch waits for a frame beyond the cache.
  HRESULT failure_ = S_OK;  ///< Holds the worker until the next fetch.
  /// The source stands where nobody knows: it lost its connection, or a frame that it read on to was broken off,
  /// perhaps after its picture was taken. Whatever comes next is reached by a position, until a frame has come that
  /// way.
  bool lostPlace_ = false;
  /// Memory ran out in a job, which may have cost frames, and no fetch has answered E_OUTOFMEMORY since.
  bool lossUntold_ = false;
  /// Frames were lost behind the last one cached: the fetch that finds no frame at hand answers E_OUTOFMEMORY, and
  /// until then the worker holds, so that no frame after the loss passes for the neighbour of those before it.
  bool lossDue_ = false;
  /// The last frame of the source, assembled forwards on a fetch's own thread, until the source is used again.
  std::optional<FrameCacheEntry> lastDirect_;
  double groupLength_ = 0;

  CEvent obsolete_{CEvent::kManualReset};  ///< The job under way is no longer wanted.
  CEvent progress_{CEvent::kAutoReset};
  CWorkerThread worker_;
};

}  // namespace drevo
