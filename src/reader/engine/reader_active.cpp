#include "reader/engine/reader_active.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/time/seconds.h"
#include "media/format/frame_record.h"
#include "platform/sync/alarm.h"
#include "props/props.h"
#include "reader/sources/context_factory.h"
#include "reader/tracks/step_choice.h"

namespace drevo {
namespace {

constexpr auto kLongestWait = 24h;
/// What a request must be willing to wait for, that its own thread may assemble its frame.
constexpr auto kAssemblyAllowance = 1s;

Direction DirectionOf(bool reverse) { return reverse ? Direction::kReverse : Direction::kForward; }

/// A frame of its own for the host, which shares only the picture with the cache.
ComPtr<IPlatformFrame> CloneWithRecord(const ComPtr<IPlatformFrame>& frame, const FrameTimeRecord& record) {
  ComPtr<IPlatformFrame> clone;
  if (frame && Succeeded(frame->Clone(clone.Put(), kCloneSharedPicture, 0))) clone->SetTime(&record);
  return clone;
}

/// The record that the host sees: its flags tell how the frame relates to the one delivered before.
FrameTimeRecord Stamp(FrameTimeRecord record, const FetchRequest& request, const PlayRange& range) {
  if (request.direction == Direction::kReverse) record.flags &= ~kFrameLast;
  if (range.EndsAt(record, request.direction)) record.flags |= kFrameLast;
  if (request.position.isNeighbour || request.position.isRepeat) {
    record.flags &= ~kFrameDiscontinuity;
  } else {
    MarkDiscontinuity(record);
  }
  return record;
}

/// At or behind the stop of the last frame that the source has, which the stamps may put a little early. The slack is
/// at most a quarter of the frame, as where a frame gives way to the next: a last block of sound may be a few samples.
bool IsBeyondEnd(Time position, const FrameCacheEntry& found, Time slack) {
  const FrameTimeRecord& last = found.record;
  return found.IsLast() && position + std::min(slack, (last.stop - last.start) / 4) > last.stop;
}

}  // namespace

FrameHints FrameHints::From(const XMLNodePtr& hints) {
  return {Get(hints, u"reverse", false), Get(hints, u"pause", false), TryGet<bool>(hints, u"direct")};
}

MReaderActive::MReaderActive(XMLNodePtr options)
    : options_(std::move(options)), reader_(options_), decodeAhead_(source_, options_) {}

HRESULT MReaderActive::Open(std::u16string_view name, const FrameTimeRecord* resumeAfter) {
  std::unique_lock lock(requestMutex_);
  if (isOpen_) return kErrWrongState;
  // One limit for all of it: a mount that stops answering may hold the first frame as it holds the open.
  const Deadline deadline = OpenLimit(name, options_);
  opening_ = true;
  HRESULT result = stopped_ ? E_ABORT : reader_.Open(name, deadline);
  if (Succeeded(result)) result = decodeAhead_.Start();
  isOpen_ = Succeeded(result);
  if (isOpen_) result = FetchFirstFrame(resumeAfter, deadline);
  endedBeforeFirstFrame_ = isOpen_ && Failed(result) && reader_.HasBrokenOff();
  opening_ = false;
  openEnded_ = true;
  isOpen_ = Succeeded(result);
  return result;
}

HRESULT MReaderActive::FetchFirstFrame(const FrameTimeRecord* resumeAfter, const Deadline& deadline) {
  const Direction direction = DirectionOf(Get(options_, u"reverse", false));
  const PlayRange range = ReadPlayRange();
  FetchRequest request{{}, direction, ReadCacheRules(), std::min(Deadline(kLongestWait), deadline)};
  const PlayState before{resumeAfter ? *resumeAfter : kNoFrameRecord, direction};
  Time start = ResolvePosition(-1, direction, before, request.rules.grid, range).time;
  if (direction == Direction::kForward) start = std::max(start, request.rules.grid.Snap(range.inPoint()));

  FrameCacheEntry entry;
  HRESULT atStart = S_OK;
  if (start > 0 && !reader_.IsLive()) {
    // The first picture sets the origin of the time line, so it must be seen before any other.
    atStart = Fetch({{0}, Direction::kForward, request.rules, request.deadline}, true, entry);
    if (atStart == E_ABORT || atStart == kErrTimeout) return atStart;
  }
  request.position = {start};
  // As for a request: the worker has nothing in hand yet, and would only add two hand-overs to the open.
  request.mayAssembleHere = IsLocalFile() && request.deadline.Remaining() >= kAssemblyAllowance;
  if (const HRESULT result = Fetch(request, Get(options_, u"direct", false), entry); Failed(result)) {
    // A source that holds nothing to deliver, as a file cut within its header or its first frame, is no more a source
    // than one that no demuxer opens.
    const bool holdsNothing =
        result == kErrCannotRender || (result == kErrEndOfStream && (start <= 0 || atStart == kErrEndOfStream));
    return holdsNothing ? kErrCannotOpen : result;
  }

  entry.record = Stamp(entry.record, request, range);
  Remember(entry, direction);
  const std::scoped_lock lock(stateMutex_);
  state_.last.stop = state_.last.start;
  return S_OK;
}

HRESULT MReaderActive::GetFrame(Time time, Time wait, const FrameHints& hints, ComPtr<IPlatformFrame>& frame) {
  const std::scoped_lock lock(requestMutex_);
  return Serve(std::min(time, kFarthestTime), wait, hints, frame);
}

HRESULT MReaderActive::GetFrameByIndex(int32_t index, Time wait, const FrameHints& hints,
                                       ComPtr<IPlatformFrame>& frame) {
  const std::scoped_lock lock(requestMutex_);
  return Serve(index < 0 ? index : reader_.Grid().FrameIndexToTime(index), wait, hints, frame);
}

HRESULT MReaderActive::Serve(Time time, Time wait, const FrameHints& hints, ComPtr<IPlatformFrame>& frame) {
  frame.Reset();
  before_.reset();
  if (!isOpen_) return stopped_ ? E_ABORT : kErrNothingOpen;
  if (hints.pause && time < 0) {
    frame = PausedFrame();
    return frame ? S_OK : S_FALSE;
  }

  bool direct = hints.direct ? *hints.direct : Get(options_, u"direct", false);
  const PlayRange range = ReadPlayRange();
  FetchRequest request{{}, DirectionOf(hints.reverse), ReadCacheRules(), wait < 1 ? Ticks(kLongestWait) : Ticks(wait)};
  request.position = ResolvePosition(time, request.direction, state_, request.rules.grid, range);
  if (hints.pause) request.position.isNeighbour = false;
  // Backwards, a step of play that runs decoded from their key pictures reach sooner than a seek for each frame comes
  // from them, as frames without a step do. The reader's own option holds as it is.
  const bool playsAtAStep = hints.direct.value_or(false) && hints.reverse && !hints.pause;
  if (playsAtAStep && StepsBackThroughRuns(request.position.time, request.rules.grid)) {
    direct = false;
  }
  request.mayAssembleHere = IsLocalFile() && request.deadline.Remaining() >= kAssemblyAllowance;

  FrameCacheEntry entry;
  if (const HRESULT result = Fetch(request, direct, entry); Failed(result)) {
    if (!direct) frame = hints.pause ? PausedFrame() : RepeatLastFrame();
    return result;
  }
  const bool sameAsLast = entry.record.start == state_.last.start;
  const bool repeatsNext = sameAsLast && (request.position.isNeighbour || request.position.isRepeat);
  const bool repeats = repeatsNext || (sameAsLast && time < 0 && state_.IsLastDelivered());
  // A count of frames on passes over the end to the last frame, which is news unless it was delivered last.
  const bool beyondEnd = time >= 0 && IsBeyondEnd(request.position.time, entry, request.rules.grid.slack);
  // Play at a high rate steps directly, and holds the last picture once a step brings it again. Backwards, beyond the
  // end is where play starts, at the last frame.
  if (direct && !hints.reverse && (beyondEnd || (repeatsNext && time < 0))) return kErrEndOfStream;
  entry.record = Stamp(entry.record, request, range);
  // A frame that does not reach the host is not the one delivered last.
  FrameTimeRecord shown = entry.record;
  if (hints.pause) shown.flags |= kFrameDiscontinuity | kFramePaused;
  frame = CloneWithRecord(entry.frame, shown);
  if (!frame) return decodeAhead_.ForgetFetched(), E_OUTOFMEMORY;
  Remember(entry, request.direction);

  if (entry.IsLast() && range.loop && !direct) {
    request.position = ResolvePosition(-1, request.direction, state_, request.rules.grid, range);
    decodeAhead_.Prefetch(request);
  }
  return beyondEnd || (repeats && time < 0) ? S_FALSE : S_OK;
}

HRESULT MReaderActive::Fetch(const FetchRequest& request, bool direct, FrameCacheEntry& entry) {
  // In this order, so that a Stop is either seen here or ends the wait.
  break_.Reset();
  if (stopped_ || (opening_ && reader_.IsOpenAborted())) return E_ABORT;
  if (direct) {
    // A file that is still being written has no last frame yet.
    if (request.direction == Direction::kForward && decodeAhead_.KeepsLastFrame() && reader_.MayHaveGrown()) {
      decodeAhead_.ForgetEnd();
    }
    // Assembled on this thread, whose waits only the break ends: the request's limit, or the open's, ends them through
    // it.
    const Alarm alarm(break_, request.deadline);
    const HRESULT result = decodeAhead_.FetchDirect(request, break_, entry);
    const bool broken = stopped_ || (opening_ && reader_.IsOpenAborted());
    return result == E_ABORT && !broken && request.deadline.HasPassed() ? kErrTimeout : result;
  }

  const bool atOldEnd = request.direction == Direction::kForward && (state_.last.flags & kFrameLast);
  if (atOldEnd && reader_.MayHaveGrown()) decodeAhead_.ForgetEnd();
  return decodeAhead_.Fetch(request, break_, entry);
}

bool MReaderActive::StepsBackThroughRuns(Time target, const FrameGrid& grid) const {
  const bool steps = state_.IsLastDelivered() && state_.direction == Direction::kReverse && state_.last.start > target;
  // Play backwards from a position goes on from there by a frame at least.
  const Time back = steps ? state_.last.start - target : grid.Frames(1);
  return ReadsThrough(static_cast<double>(back), decodeAhead_.GroupLength());
}

bool MReaderActive::IsLocalFile() const {
  return !reader_.IsLive() && !Get(options_, u"info::network", false) && !Get(options_, u"info::play_while_rec", false);
}

void MReaderActive::Remember(const FrameCacheEntry& entry, Direction direction) {
  before_.emplace(std::exchange(lastFrame_, entry), state_);
  const std::scoped_lock lock(stateMutex_);
  state_ = {entry.record, direction};
  entry.frame->GetFormat(&descriptor_, nullptr);
}

void MReaderActive::ForgetLastDelivery() {
  // Where another request or a stop holds the lock, what came last is no longer this request's frame; and a stop may
  // wait for a read that hangs, which the host's failed request must not.
  const std::unique_lock lock(requestMutex_, std::try_to_lock);
  if (!lock || !before_ || !isOpen_) return;
  decodeAhead_.ForgetFetched();
  lastFrame_ = std::move(before_->first);
  const std::scoped_lock stateLock(stateMutex_);
  state_ = before_->second;
  before_.reset();
}

ComPtr<IPlatformFrame> MReaderActive::RepeatLastFrame() const {
  FrameTimeRecord record = state_.last;
  record.timecode.flags = kTimecodeInvalid;
  MarkDiscontinuity(record);
  record.flags |= kFrameLast;
  return CloneWithRecord(lastFrame_.frame, record);
}

ComPtr<IPlatformFrame> MReaderActive::PausedFrame() const {
  FrameTimeRecord record = lastFrame_.record;
  record.flags |= kFrameDiscontinuity | kFramePaused;
  return CloneWithRecord(lastFrame_.frame, record);
}

void MReaderActive::Stop() {
  stopped_ = true;
  break_.Set();
  reader_.AbortOpen();

  const std::scoped_lock lock(requestMutex_);
  decodeAhead_.Stop();
  reader_.Close();
  isOpen_ = false;
  lastFrame_ = {};
  before_.reset();
  const std::scoped_lock stateLock(stateMutex_);
  state_ = {};
  descriptor_ = {};
}

FormatDescriptor MReaderActive::GetDescriptor() const {
  const std::scoped_lock lock(stateMutex_);
  return descriptor_;
}

FrameTimeRecord MReaderActive::GetPositionInfo() const {
  const std::scoped_lock lock(stateMutex_);
  return state_.last;
}

Time MReaderActive::GetInPoint() {
  const Time in = SecondsToTime(Get(options_, u"in", 0.0));
  if (in <= 0) return 0;
  // A source whose length is not known, such as a bare stream, has nothing to hold the in point back.
  const Time length = GetLength();
  return length < 0 ? in : std::min(in, length);
}

std::optional<Time> MReaderActive::GetOutPoint() {
  const Time out = SecondsToTime(Get(options_, u"out", 0.0));
  if (out > 0 && out >= SecondsToTime(Get(options_, u"in", 0.0))) return out;
  return std::nullopt;
}

Time MReaderActive::GetEnd() {
  // With pictures, the last one wherever the data ends: a stated length may fall short of it, or overrun it. Where no
  // length is known, the end is wherever the data ends, with or without pictures.
  const Time length = GetLength();
  return length < 0 || (length > 0 && reader_.Grid().hasVideo) ? kFarthestTime : length;
}

PlayRange MReaderActive::ReadPlayRange() {
  return {Get(options_, u"loop", false), [this] { return GetInPoint(); }, [this] { return GetOutPoint(); },
          [this] { return GetEnd(); }};
}

CacheRules MReaderActive::ReadCacheRules() const {
  return {reader_.Grid(), Get(options_, u"forward.cache", 3), Get(options_, u"forward.min_seek", 5),
          std::max(Get(options_, u"reverse.step", 10), 1)};
}

}  // namespace drevo
