#include "reader/engine/decode_ahead.h"

#include "platform/com/errors.h"
#include "platform/sync/alarm.h"
#include "props/props.h"

namespace drevo {
namespace {

/// Whether `frame` is the one that shows at `time`, seen from a neighbour in `direction`: past the end of the source
/// that is its last frame, and before the start its first.
bool Holds(const FrameTimeRecord& frame, Time time, Direction direction, Time slack) {
  if (direction == Direction::kForward) return !IsOverAt(frame, time, slack) || (frame.flags & kFrameLast);
  return frame.start <= time + slack;
}

}  // namespace

HRESULT DecodeAhead::Start() {
  return worker_.Start([this] { return DecodeAheadThread(); });
}

void DecodeAhead::Stop() {
  worker_.RequestStop();
  {
    const std::scoped_lock lock(mutex_);
    Restart();
    played_ = false;
  }
  worker_.Stop();
}

HRESULT DecodeAhead::Fetch(const FetchRequest& request, CEvent& abort, FrameCacheEntry& entry) {
  std::unique_lock lock(mutex_);
  Adopt(request);
  const bool inOrder = request.position.isNeighbour && standing_ == Standing::kAtFetchedFrame;
  if (!inOrder) standing_ = Standing::kNowhere;
  const bool jumps = !inOrder && direction_ == Direction::kForward;
  const bool jumpedBefore = std::exchange(lastJumped_, jumps);
  const bool scrubs = jumpedBefore || (played_ && !endingRunCostsPlay_);
  scrubsTo_ = jumps && scrubs ? std::optional(request.position.time) : std::nullopt;
  jumped_ = jumps;
  played_ = played_ || inOrder;

  std::optional<Alarm> alarm;
  for (HRESULT result = S_OK;;) {
    const FrameCacheEntry* found = inOrder ? TakeNeighbour() : TakeAt(request.position.time);
    if (inOrder && found && !Holds(found->record, request.position.time, direction_, rules_.grid.slack)) {
      found = TakeAt(request.position.time);
    }
    // A job on this thread that its abort ended failed for the fetch's own reason, which `result` already holds: the
    // alarm at the deadline sets that abort as a BreakWait does.
    if (Failed(failure_) && !(failure_ == E_ABORT && Failed(result))) result = failure_;
    if (!found && lossDue_ && Succeeded(result)) result = E_OUTOFMEMORY;
    awaited_ = !found && Succeeded(result);
    if (found) {
      // After a jump forwards nothing is decoded ahead until play goes on, and a wake would only have the worker
      // take the source's lock that the next request's own assembly wants.
      if (direction_ == Direction::kReverse || NextForwardJob()) worker_.Wake();
      entry = *found;
      standing_ = Standing::kAtFetchedFrame;
      return S_OK;
    }
    if (result == E_OUTOFMEMORY) {
      lossUntold_ = lossDue_ = false;
      worker_.Wake();
    }
    if (Failed(result)) return result;

    lock.unlock();
    if (request.mayAssembleHere) {
      std::unique_lock sourceLock(sourceMutex_, std::try_to_lock);
      bool assembled = false;
      if (sourceLock) {
        // Each job may read and decode for long, as a long group of pictures does, and the jobs to the frame may be
        // many: the deadline ends the job under way and the round of them.
        if (!alarm) alarm.emplace(abort, request.deadline);
        assembled = RunOneJob(abort);
      }
      lock.lock();
      if (assembled && request.deadline.HasPassed()) {
        result = kErrTimeout;
      } else if (assembled && abort.IsSet()) {
        result = E_ABORT;
      }
      if (assembled) continue;
      lock.unlock();
    }
    worker_.Wake();
    const CEvent* const cause = WaitForAny({&progress_, &abort}, request.deadline);
    lock.lock();
    if (abort.IsSet()) {
      result = E_ABORT;
    } else if (!cause || request.deadline.HasPassed()) {
      result = kErrTimeout;
    }
  }
}

HRESULT DecodeAhead::FetchDirect(const FetchRequest& request, CEvent& abort, FrameCacheEntry& entry) {
  std::unique_lock lock(mutex_);
  const bool forward = request.direction == Direction::kForward;
  // Frames fetched here are play's: a jump after them starts play from there again, as the cue of a host that played
  // at a rate does, and is no scrub to decode only its frame for, but where that costs play nothing (`scrubsTo_`).
  lastJumped_ = false;
  // A step beyond the end that brought the last frame is followed by a request for that frame, by a count of frames
  // on: the source stands behind it, and would seek and decode its group again.
  if (forward && lastDirect_ && request.position.time + rules_.grid.slack >= lastDirect_->record.start) {
    entry = *lastDirect_;
    return S_OK;
  }
  // The frames decoded ahead before, as the open's, are not decoded again.
  const FrameCacheEntry* cached = direction_ == request.direction && !rules_.grid.exactPositions
                                      ? cache_.FindCovering(request.position.time, rules_.grid.slack)
                                      : nullptr;
  if (cached) {
    entry = *cached;
    forward ? cache_.DropBefore(*cached) : cache_.DropAfter(*cached);
    standing_ = Standing::kNowhere;
    return S_OK;
  }
  const bool inOrder = request.position.isNeighbour && forward && standing_ == Standing::kAfterDirect;
  Restart();
  lock.unlock();

  ComPtr<IPlatformFrame> frame;
  double group = 0;
  bool endingRunCostsPlay = true;
  {
    const std::scoped_lock sourceLock(sourceMutex_);
    // Backwards, each frame comes from a position of its own.
    source_.AssembleUntil(forward ? std::nullopt : std::optional(request.position.time));
    HRESULT result = source_.AssembleFrame(inOrder ? std::nullopt : std::optional(request.position.time), abort, frame);
    FrameTimeRecord record;
    if (inOrder && Succeeded(result) && Succeeded(frame->GetTime(&record)) &&
        !Holds(record, request.position.time, Direction::kForward, rules_.grid.slack)) {
      result = source_.AssembleFrame(request.position.time, abort, frame);
    }
    group = source_.GroupLength();
    endingRunCostsPlay = source_.EndingRunCostsPlay();
    if (Failed(result)) return result;
  }
  if (!forward) PrepareReverseFrame(*frame, options_);
  entry = FrameCacheEntry(std::move(frame));

  lock.lock();
  groupLength_ = group;
  endingRunCostsPlay_ = endingRunCostsPlay;
  if (!entry.IsLast()) standing_ = Standing::kAfterDirect;
  if (forward && entry.IsLast()) lastDirect_ = entry;
  return S_OK;
}

bool DecodeAhead::KeepsLastFrame() const {
  const std::scoped_lock lock(mutex_);
  return lastDirect_.has_value();
}

double DecodeAhead::GroupLength() const {
  const std::scoped_lock lock(mutex_);
  return groupLength_;
}

void DecodeAhead::Prefetch(const FetchRequest& request) {
  const std::scoped_lock lock(mutex_);
  Adopt(request);
  standing_ = Standing::kNowhere;
  scrubsTo_.reset();
  lastJumped_ = jumped_ = false;
  TakeAt(request.position.time);
  worker_.Wake();
}

void DecodeAhead::ForgetEnd() {
  const std::scoped_lock lock(mutex_);
  lastDirect_.reset();
  if (!cache_.IsEmpty() && cache_.Back().IsLast()) Restart();
}

void DecodeAhead::ForgetFetched() {
  const std::scoped_lock lock(mutex_);
  standing_ = Standing::kNowhere;
}

void DecodeAhead::Adopt(const FetchRequest& request) {
  // Frames are prepared for one direction.
  if (std::exchange(direction_, request.direction) != request.direction) Restart();
  rules_ = request.rules;
  // A position that failed is tried afresh; after a failure in order, the worker just goes on.
  if (Failed(std::exchange(failure_, S_OK)) && cache_.IsEmpty()) Restart();
}

const FrameCacheEntry* DecodeAhead::TakeNeighbour() {
  const bool forward = direction_ == Direction::kForward;
  if (cache_.Size() == 1) return (forward ? cache_.Front().IsLast() : startReached_) ? &cache_.Front() : nullptr;

  const FrameCacheEntry& neighbour = cache_[forward ? 1 : cache_.Size() - 2];
  forward ? cache_.DropBefore(neighbour) : cache_.DropAfter(neighbour);
  target_.reset();
  return &neighbour;
}

const FrameCacheEntry* DecodeAhead::TakeAt(Time time) {
  const FrameCacheEntry* found = cache_.FindCovering(time, rules_.grid.slack);
  if (found && rules_.grid.exactPositions && found->record.start != time) found = nullptr;
  // The source has been asked for this very position; asking again would bring the same frames.
  if (!found && target_ == time && !cache_.IsEmpty()) found = &cache_.FindNearest(time);

  const bool forward = direction_ == Direction::kForward;
  if (found) {
    forward ? cache_.DropBefore(*found) : cache_.DropAfter(*found);
    if (target_ != time) target_.reset();
  } else if (target_ != time) {
    forward ? AimForward(time) : AimReverse(time);
  }
  return found;
}

void DecodeAhead::AimForward(Time time) {
  // Where the run of the frame at hand ended with it, as a scrub's does on frame threads, reading on would go back to
  // the key frame before the next frame and decode on from there, where a seek decodes from the one before the time.
  if (!cache_.IsEmpty() && !rules_.grid.exactPositions && !lostPlace_ && readsOn_) {
    const Time ahead = time - cache_.Back().record.start;
    if (ahead > 0 && ahead <= rules_.grid.Frames(rules_.minSeek) + 2 * kMillisecond) {
      cache_.DropBefore(cache_.Back());
      target_.reset();
      return;
    }
  }
  Restart();
  target_ = time;
}

void DecodeAhead::AimReverse(Time time) {
  if (step_ && step_->LeadsTo(time) && !rules_.grid.exactPositions) {
    cache_.Clear();
    step_->through = time;
  } else {
    Restart();
    step_ = PlanReverseStep(time, rules_.reverseStep, ReverseReach(frameBytes_, rules_.reverseBytes), rules_.grid);
  }
  target_ = time;
}

void DecodeAhead::Restart() {
  cache_.Clear();
  lastDirect_.reset();
  standing_ = Standing::kNowhere;
  target_.reset();
  step_.reset();
  emptySteps_ = 0;
  startReached_ = false;
  failure_ = S_OK;
  lostPlace_ = lossUntold_ = lossDue_ = false;
  obsolete_.Set();
}

HRESULT DecodeAhead::DecodeAheadThread() {
  while (worker_.ShouldRun()) {
    // What fails around the source's own call, as memory that has run out, fails the job: the worker stays for the
    // next fetch, and the fetch that waits hears of it.
    const HRESULT result = Guarded([this] { return RunOneJob() ? S_OK : S_FALSE; });
    if (Failed(result)) FailJob(result);
    if (result != S_OK) worker_.WakeEvent().Wait();
  }
  return S_OK;
}

void DecodeAhead::FailJob(HRESULT result) {
  const std::scoped_lock lock(mutex_);
  failure_ = result;
  step_.reset();
  lostPlace_ = true;
  lossUntold_ = lossUntold_ || result == E_OUTOFMEMORY;
  standing_ = Standing::kNowhere;
  if (std::exchange(awaited_, false)) progress_.Set();
}

bool DecodeAhead::RunOneJob() {
  const std::scoped_lock sourceLock(sourceMutex_);
  return RunOneJob(obsolete_);
}

bool DecodeAhead::RunOneJob(CEvent& abort) {
  std::unique_lock lock(mutex_);
  if (Failed(failure_) || lossDue_) return false;
  const bool forward = direction_ == Direction::kForward;
  const std::optional<Job> job = forward ? NextForwardJob() : NextReverseJob();
  if (!job) return false;
  obsolete_.Reset();
  const std::optional<Time> last = step_ ? std::optional(step_->through) : scrubsTo_;

  lock.unlock();
  ComPtr<IPlatformFrame> frame;
  const HRESULT result = Guarded([&] {
    source_.AssembleUntil(last);
    const HRESULT assembled = job->earliest ? source_.AssembleFrameFrom(*job->position, *job->earliest, abort, frame)
                                            : source_.AssembleFrame(job->position, abort, frame);
    if (Succeeded(assembled) && !forward) PrepareReverseFrame(*frame, options_);
    return assembled;
  });
  lock.lock();
  groupLength_ = source_.GroupLength();
  readsOn_ = source_.ReadsOn();
  endingRunCostsPlay_ = source_.EndingRunCostsPlay();

  if (obsolete_.IsSet()) return true;
  if (Succeeded(result)) {
    AcceptFrame(FrameCacheEntry(std::move(frame)), *job);
  } else {
    AcceptFailure(result, *job);
  }
  Set(options_, u"buffer.frames", static_cast<int32_t>(cache_.Size() + (step_ ? step_->frames.Size() : 0)));
  // The fetch looks again, and says again what it waits for; after a jump nothing is decoded ahead meanwhile.
  if (std::exchange(awaited_, false)) progress_.Set();
  return true;
}

std::optional<DecodeAhead::Job> DecodeAhead::NextForwardJob() const {
  if (cache_.IsEmpty()) return target_ ? std::optional(Job{target_}) : std::nullopt;
  const int ahead = static_cast<int>(cache_.Size()) - 1;
  if (jumped_ && !awaited_) return std::nullopt;
  const bool wanted = ahead < rules_.forwardCache || (awaited_ && ahead == 0);
  if (!wanted || cache_.Back().IsLast()) return std::nullopt;
  return Job{lostPlace_ ? std::optional(cache_.Back().record.stop) : std::nullopt};
}

std::optional<DecodeAhead::Job> DecodeAhead::NextReverseJob() {
  if (!step_) {
    const bool full = cache_.Size() > 2 * static_cast<size_t>(rules_.reverseStep);
    if (cache_.IsEmpty() || startReached_ || full) return std::nullopt;
    const int64_t length = int64_t{rules_.reverseStep} << std::min(emptySteps_, 30);
    step_ = PlanReverseStep(rules_.grid.Before(cache_.Front().record), length,
                            ReverseReach(frameBytes_, rules_.reverseBytes), rules_.grid);
  }
  return step_->frames.IsEmpty() ? Job{step_->from, step_->earliest} : Job{};
}

void DecodeAhead::AcceptFrame(FrameCacheEntry entry, const Job& job) {
  if (FrameInfo info; Succeeded(entry.frame->GetInfo(&info))) frameBytes_ = size_t{info.videoBytes} + info.audioBytes;
  if (!step_) {
    // The source goes on from where it stands once a fetch has been told of the loss.
    if (FollowsLostFrames(entry, job)) {
      lossDue_ = true;
      return;
    }
    lostPlace_ = lossUntold_ = false;
    return cache_.Append(std::move(entry));
  }
  // The step begins where its first frame does.
  if (step_->frames.IsEmpty()) step_->from = std::min(step_->from, entry.record.start);
  step_->frames.Append(std::move(entry));
  if (step_->IsDone()) FinishReverseStep();
}

bool DecodeAhead::FollowsLostFrames(const FrameCacheEntry& entry, const Job& job) const {
  return lossUntold_ && job.position && !cache_.IsEmpty() && entry.record.start > *job.position + rules_.grid.slack;
}

void DecodeAhead::AcceptFailure(HRESULT result, const Job& job) {
  if (result == kErrEndOfStream && !job.position) {
    (step_ ? step_->frames : cache_).MarkLastFrame();
    if (step_) FinishReverseStep();
  } else {
    failure_ = result;
    // The frame that failed would be missing from the step.
    step_.reset();
    // What the source reads next would not follow the frames at hand; only a position leads on from here.
    lostPlace_ = lostPlace_ || result == E_ABORT || result == kErrConnectionLost || result == E_OUTOFMEMORY ||
                 result == kErrDevice;
    lossUntold_ = lossUntold_ || result == E_OUTOFMEMORY;
    if (result == kErrConnectionLost) standing_ = Standing::kNowhere;
  }
}

void DecodeAhead::FinishReverseStep() {
  ReverseStep step = *std::exchange(step_, std::nullopt);
  emptySteps_ = cache_.FitToCachedRun(std::move(step.frames)) ? 0 : emptySteps_ + 1;
  startReached_ = step.from == 0;
}

}  // namespace drevo
