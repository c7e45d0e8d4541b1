#include "objects/file/playback_thread.h"

#include "core/time/seconds.h"
#include "media/format/frame_record.h"

namespace drevo {
namespace {

/// How long a jump waits for the thread to take the position, once a push has left the receiver.
constexpr auto kHandOverLimit = 70ms;
/// Keeps a dead source from taking a whole core.
constexpr auto kPauseAfterFailure = 1ms;
constexpr auto kBreakInterval = 10ms;

}  // namespace

HRESULT PlaybackThread::Start(ComPtr<ISxReader> reader) {
  playing_ = false;
  held_.reset();
  slot_.reset();
  pushed_ = false;
  return worker_.Start([this, reader = std::move(reader)] { return Run(*reader); });
}

void PlaybackThread::Finish(ISxReader& reader) {
  worker_.RequestStop();
  reader.BreakWait();
  context_.packer.Close();
  // A break is lost on a request that has not yet begun.
  while (worker_.Stop(kBreakInterval) == kErrTimeout) reader.BreakWait();
  playing_ = false;
}

void PlaybackThread::Play() {
  {
    const std::scoped_lock lock(mutex_);
    if (!playing_.exchange(true) && context_.rate < 0 && !requestedPosition_) requestedPosition_ = kFarthestTime;
  }
  worker_.Wake();
}

void PlaybackThread::OnRateChanged() {
  if (playing_) worker_.Wake();
}

bool PlaybackThread::Cue(Time position) {
  const std::scoped_lock lock(mutex_);
  return std::exchange(requestedPosition_, position) != position;
}

HRESULT PlaybackThread::Jump(Time position) {
  const bool fromReceiver = worker_.IsCurrentThread();
  std::unique_lock lock(mutex_);
  ++flushes_;
  requestedPosition_ = position;
  positionTaken_.Reset();
  lock.unlock();

  context_.packer.Reset(kResetBeginFlush);
  // A push that the flush came too late to stop must reach the receiver before the flush ends. One that outlasts the
  // wait has reached it, and is blocked there.
  if (!fromReceiver) notPushing_.Wait(kPushArrivalLimit);
  context_.packer.Reset(kResetEndFlush);

  lock.lock();
  --flushes_;
  lock.unlock();
  worker_.Wake();
  return fromReceiver || positionTaken_.Wait(kHandOverLimit) ? S_OK : S_FALSE;
}

HRESULT PlaybackThread::Run(ISxReader& reader) {
  // One wake is one pass; while playing, the thread wakes itself.
  while (worker_.WakeEvent().Wait() && worker_.ShouldRun()) {
    const std::optional<Order> order = TakeOrder();
    if (order && PlayOneFrame(reader, *order) && playing_) worker_.Wake();
  }
  return S_OK;
}

std::optional<PlaybackThread::Order> PlaybackThread::TakeOrder() {
  const std::scoped_lock lock(mutex_);
  if (flushes_ > 0) return std::nullopt;
  if (requestedPosition_) positionTaken_.Set();
  return Order{std::exchange(requestedPosition_, std::nullopt), context_.packer.CurrentEpoch()};
}

bool PlaybackThread::IsCued() {
  const std::scoped_lock lock(mutex_);
  return requestedPosition_.has_value();
}

bool PlaybackThread::PlayOneFrame(ISxReader& reader, const Order& order) {
  if (order.position) held_.reset();
  const PlaybackStep step = ChooseStep(context_.rate, StepOptions::From(context_.options));
  // Play goes from slot to slot of the source's rate, and asks for the picture that shows in each.
  std::optional<int64_t> slot;
  if (!order.position && slot_) {
    const auto frames = static_cast<int64_t>(step.frames);
    if (const int64_t next = *slot_ + (step.reverse ? -frames : frames); next >= 0) slot = next;
  }
  // The first frame after the open is the one at the open's place, which the reader has delivered already.
  const double seconds = order.position ? TimeToSeconds(*order.position)
                         : slot         ? TimeToSeconds(slots_.Start(*slot))
                         : pushed_      ? -step.frames
                                        : -1;
  ComPtr<IUnknown> object;
  HRESULT result = reader.GetFrameAtTime(seconds, kWaitForever, object.Put(), step.Hints().c_str());
  // A slot beyond the end has no picture of its own; a count of frames on ends on the last one, which comes with its
  // own record.
  if (result == kErrEndOfStream && slot) {
    slot.reset();
    result = reader.GetFrameAtTime(-step.frames, kWaitForever, object.Put(), step.Hints().c_str());
  }
  if (Failed(result)) {
    SendStreamEnd(order);
    SleepFor(kPauseAfterFailure);
    return true;
  }
  const ComPtr<IPlatformFrame> frame = object.As<IPlatformFrame>();
  if (!frame) return true;

  const OutPointMode mode = ReadOutPointMode(context_.options);
  FrameTimeRecord record = Stamp(*frame, order, step, mode);
  if (slot && !held_) record = RecordAtSlot(record, *slot, slots_);
  if (!order.position && !held_ && slot_) MarkHowItFollows(record, slot ? *slot : slots_.SlotAt(record.start));
  TakeSlot(*frame, record, order, slot);
  held_.reset();
  if (Push(*frame, record, order) == kErrSeeking) return false;
  if (!(record.flags & kFrameLast) || IsCued()) return true;

  if (mode == OutPointMode::kEndOfStream) {
    SendStreamEnd(order);
    return false;
  }
  held_ = record;
  return true;
}

void PlaybackThread::MarkHowItFollows(FrameTimeRecord& record, int64_t slot) const {
  if (std::abs(slot - *slot_) == 1) {
    record.flags &= ~kFrameDiscontinuity;
  } else {
    MarkDiscontinuity(record);
  }
}

void PlaybackThread::TakeSlot(IPlatformFrame& frame, const FrameTimeRecord& record, const Order& order,
                              std::optional<int64_t> asked) {
  FrameInfo info;
  // Without pictures, blocks of sound follow one another as the reader makes them; and from an end, the reader knows
  // what comes next: the same picture, or with a loop the other end.
  if ((record.flags & kFrameLast) || Failed(frame.GetInfo(&info)) || !info.video || info.videoFormat.rate <= 0) {
    slot_.reset();
    return;
  }
  slots_ = SlotGrid::Of(info.videoFormat);
  const bool withinPicture = order.position && *order.position < record.stop;
  slot_ = asked ? *asked : slots_.SlotAt(withinPicture ? *order.position : record.start);
}

FrameTimeRecord PlaybackThread::Stamp(IPlatformFrame& frame, const Order& order, const PlaybackStep& step,
                                      OutPointMode mode) {
  FrameInfo info;
  frame.GetInfo(&info);
  FrameTimeRecord record = info.time;
  if (order.position || step.Jumps()) MarkDiscontinuity(record);
  if (!(record.flags & kFrameLast)) return record;
  if (held_) return HeldRecord(*held_);
  const bool waitsBeyondEnd = mode == OutPointMode::kWait && order.position > record.stop;
  return waitsBeyondEnd ? RecordAtPosition(record, *order.position, info.videoFormat) : record;
}

HRESULT PlaybackThread::Push(IPlatformFrame& frame, const FrameTimeRecord& record, const Order& order) {
  if (!worker_.ShouldRun()) return kErrNotRunning;
  frame.SetTime(&record);
  pushed_ = true;
  notPushing_.Reset();
  const HRESULT result =
      context_.packer.PushFrame(context_.owner, Query<IPlatformMediaFrame>(&frame).Get(), order.epoch);
  notPushing_.Set();
  return result;
}

void PlaybackThread::SendStreamEnd(const Order& order) {
  if (!worker_.ShouldRun()) return;
  notPushing_.Reset();
  context_.packer.ForwardStreamEnd(context_.owner, 0, order.epoch);
  notPushing_.Set();
}

}  // namespace drevo
