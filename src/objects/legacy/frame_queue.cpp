#include "objects/legacy/frame_queue.h"

#include <cmath>

#include "media/ffmpeg/stream_info.h"
#include "media/ffmpeg/time_base.h"
#include "platform/sync/clock.h"
#include "platform/text/utf.h"
#include "props/props.h"

namespace drevo {
namespace {

int64_t SecondsToUnits(double seconds, AVRational timeBase) {
  return Time100nsToTimeBase(std::llround(std::max(seconds, 0.0) * kSecond), timeBase);
}

std::u16string_view KindWord(AVMediaType kind) {
  switch (kind) {
    case AVMEDIA_TYPE_VIDEO: return u"Video";
    case AVMEDIA_TYPE_AUDIO: return u"Audio";
    case AVMEDIA_TYPE_SUBTITLE: return u"SUB";
    default: return u"Stream";
  }
}

}  // namespace

FrameQueue::FrameQueue(LegacyInputState& input, int32_t packetLimit)
    : input_(input),
      landing_(input,
               [this] {
                 const std::scoped_lock lock(packetLock_);
                 const size_t dropped = packets_.Flush();
                 // They come no more, also where the seek fails and no restart of the reading follows.
                 if (kind_ == AVMEDIA_TYPE_AUDIO) input_.readProgress.SoundDropped(name_, dropped);
               }),
      pictures_(input, landing_, codec_, discontinuity_),
      packets_(packetLimit),
      delivery_({.input = input,
                 .name = name_,
                 .open = open_,
                 .seekPending = [this] { return IsSeekPending(); },
                 .discontinuity = discontinuity_,
                 .decoder = decoder_}) {}

const AVStream* FrameQueue::Stream() const { return stream_; }

void FrameQueue::SetName(std::u16string_view prefix, int32_t kindIndex) {
  if (!open_) return;
  kindIndex_ = kindIndex;
  name_ = std::u16string(prefix) + std::u16string(KindWord(kind_));
  const bool unnumbered = kindIndex == 0 && (kind_ == AVMEDIA_TYPE_VIDEO || kind_ == AVMEDIA_TYPE_SUBTITLE);
  if (!unnumbered) name_ += u"." + ToUtf16(std::to_string(kindIndex + 1));
}

void FrameQueue::SetBuffering(double minSeconds, double maxSeconds, bool strict, bool waitForKey) {
  minSeconds = std::max(minSeconds, 0.0);
  maxSeconds = std::max(maxSeconds, minSeconds);
  const std::scoped_lock lock(packetLock_);
  packets_.SetSpans(SecondsToUnits(minSeconds, timeBase_), SecondsToUnits(maxSeconds, timeBase_), strict, waitForKey);
}

void FrameQueue::SetPacketLimit(int32_t limit) {
  const std::scoped_lock lock(packetLock_);
  packets_.SetLimit(limit);
}

bool FrameQueue::HasFailedThread() const {
  const std::optional<HRESULT> exit = decoder_.ExitCode();
  return exit && Failed(*exit);
}

bool FrameQueue::PushPacket(ComPtr<MPacket> packet, const XMLNodePtr& info) {
  if (packet && kind_ == AVMEDIA_TYPE_AUDIO) input_.readProgress.SoundQueued(name_);
  std::unique_lock lock(packetLock_);
  packets_.Push(std::move(packet));
  const bool more = packets_.NeedMore();
  const int64_t span = packets_.QueuedSpan();
  lock.unlock();
  decoder_.Wake();

  const double seconds = span > 0 ? static_cast<double>(TimestampTo100ns(span, timeBase_)) / kSecond : 0.0;
  if (kind_ == AVMEDIA_TYPE_VIDEO) Set(info, u"buffer_video", seconds);
  if (kind_ == AVMEDIA_TYPE_AUDIO && kindIndex_ == 0) Set(info, u"buffer_audio", seconds);
  return more;
}

bool FrameQueue::IsStarving() const {
  const std::scoped_lock lock(packetLock_);
  return open_ && packets_.IsEmpty() && !packets_.EndQueued() && kind_ != AVMEDIA_TYPE_SUBTITLE;
}

void FrameQueue::Restart(std::optional<Time> target, Time start, int32_t direction, uint64_t request, uint64_t holds,
                         uint64_t seek) {
  delivery_.BeginGeneration();
  delivery_.ClearFrames();
  std::unique_lock lock(packetLock_);
  seekDone_ = false;
  packets_.Flush();
  steps_.reset();
  stepsTold_ = true;
  lock.unlock();
  ClearCaptions();
  if (!name_.empty() && input_.sink.receiver) input_.sink.receiver->ReceiveReset(name_.c_str(), nullptr, 1);

  lock.lock();
  pendingSeekStart_ = target ? Time100nsToTimeBase(start, timeBase_) : 0;
  pendingSeekAsked_ = target.value_or(0);
  pendingRequest_ = request;
  pendingFlushHolds_ = holds;
  pendingSeekNumber_ = seek;
  // The target goes down to a tick of the stream's clock: every stamp lies on one, so the frame that holds the target
  // holds that tick, where one rounded up in a coarse clock (an AVI's slots) would lie in the next frame. It is the
  // last tick whose time, as a frame's start is written, is not after the target: a frame asked for at its start is
  // that frame, also where its tick lies between two units of 100 ns and its start is written as the unit before.
  pendingSeek_ = target ? std::max<int64_t>(LastTimestampAtOrBefore(*target, timeBase_), 0) : kRestartWithoutTarget;
  seekDirection_ = direction;
  const bool wait = target && packets_.IsPrefilled();
  lock.unlock();
  decoder_.Wake();
  delivery_.ClearFrames();

  if (!wait) return;
  lock.lock();
  seekTaken_.wait(lock, [&] { return seekDone_ || input_.stopping || !decoder_.ShouldRun(); });
}

void FrameQueue::CancelWaits() {
  const std::scoped_lock lock(packetLock_);
  seekTaken_.notify_all();
}

bool FrameQueue::DecodeAtSteps(const StepGrid& grid, const std::function<bool()>& current) {
  if (!open_ || kind_ != AVMEDIA_TYPE_VIDEO || IsIntraOnly(stream_->codecpar->codec_id)) return false;
  const std::scoped_lock lock(packetLock_);
  if (!current()) return false;
  steps_ = grid;
  stepsTold_ = true;
  return true;
}

void FrameQueue::MarkDiscontinuity(uint64_t holds) {
  discontinuity_ = true;
  EndFlush(holds);
}

void FrameQueue::StopThreads() {
  if (!open_.exchange(false)) return;
  stopped_ = true;
  delivery_.BeginGeneration();
  {
    const std::scoped_lock lock(packetLock_);
    packets_.Flush();
  }
  // A queue that was never named never spoke; a reset from it would flush streams that are not its own.
  if (!name_.empty() && input_.sink.receiver) input_.sink.receiver->ReceiveReset(name_.c_str(), nullptr, 1);
  delivery_.ClearFrames();
  decoder_.RequestStop();
  delivery_.RequestStop();
  countsAbort_.Set();
  seekTaken_.notify_all();
  delivery_.StopThread();
  decoder_.Stop();
}

void FrameQueue::Close() {
  StopThreads();
  if (!std::exchange(stopped_, false)) return;
  codec_.Close();
  ClearCaptions();
  holder_.Reset();
  stream_ = nullptr;
  streamIndex_ = -1;
  delivery_.Relabel([](FormatDescriptor& format) { format = {}; });
}

void FrameQueue::AddCaptionPairs(std::span<const uint8_t> pairs, Time time) {
  int64_t key = Time100nsToTimeBase(time, timeBase_);
  const std::scoped_lock lock(captionLock_);
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (!captions_.empty()) key = std::max(key, captions_.rbegin()->first + 1);
    captions_[key++] = {pairs[i], pairs[i + 1], 0x80, 0x80};
  }
}

void FrameQueue::AddCaptionBlock(std::span<const uint8_t> block, Time time) {
  int64_t key = Time100nsToTimeBase(time, timeBase_);
  const std::scoped_lock lock(captionLock_);
  if (!captions_.empty()) key = std::max(key, captions_.rbegin()->first + 1);
  captions_[key].assign(block.begin(), block.end());
}

std::vector<uint8_t> FrameQueue::TakeCaptionsFor(int64_t time) {
  const std::scoped_lock lock(captionLock_);
  auto found = captions_.find(time);
  if (found == captions_.end() && !captions_.empty() && captions_.begin()->first <= time) found = captions_.begin();
  if (found == captions_.end()) return {};
  std::vector<uint8_t> block = std::move(found->second);
  captions_.erase(found);
  return block;
}

void FrameQueue::ClearCaptions() {
  const std::scoped_lock lock(captionLock_);
  captions_.clear();
}

bool FrameQueue::TakeRestart(DecodeState& state) {
  std::unique_lock lock(packetLock_);
  const int64_t taken = pendingSeek_.exchange(kNoSeek);
  if (taken == kNoSeek) return false;
  state = {.target = taken == kRestartWithoutTarget ? -1 : taken,
           .start = pendingSeekStart_,
           .asked = pendingSeekAsked_,
           .seek = pendingSeekNumber_,
           .request = pendingRequest_};
  const uint64_t holds = pendingFlushHolds_;
  decodedGeneration_ = delivery_.Generation();
  pendingSeekStart_ = -1;
  seekDone_ = true;
  lock.unlock();
  seekTaken_.notify_all();

  ClearCaptions();
  codec_.Flush();
  wanted_.WantAll();
  wanted_.ForgetDecoded();
  lastShown_ = kNoTime;
  stepBack_ = {};
  stepSpent_ = false;
  pictures_.Restart();
  delivery_.Restart();
  candidate_.reset();
  sound_.Restart();
  discontinuity_ = true;
  EndFlush(holds);
  return true;
}

void FrameQueue::EndFlush(uint64_t holds) {
  IMReceiver_I* const receiver = input_.sink.receiver;
  // A flush held since the restart's request was stored is that of a seek to come, whose own restart ends it.
  if (name_.empty() || !receiver || input_.flushHolds != holds) return;
  receiver->ReceiveReset(name_.c_str(), nullptr, 0);
  // One held while the end was told begins again.
  if (input_.flushHolds != holds) receiver->ReceiveReset(name_.c_str(), nullptr, 1);
}

HRESULT FrameQueue::DecodeLoop() {
  DecodeState state;
  while (decoder_.ShouldRun()) {
    ComPtr<MPacket> packet;
    bool popped = false;
    bool wantMore = false;
    std::optional<std::optional<StepGrid>> steps;
    if (!TakeRestart(state) && !state.blocked) {
      const std::scoped_lock lock(packetLock_);
      if (packets_.IsPrefilled() && (popped = packets_.Pop(packet))) {
        wantMore = packet && (packets_.IsEmpty() || !packets_.EndQueued()) && packets_.NeedMore();
      }
      if (std::exchange(stepsTold_, false)) steps = steps_;
    }
    TakeSteps(steps);
    if (!popped) {
      // A blocked stream waits for its restart; it comes with a wake.
      decoder_.WakeEvent().Wait(state.blocked ? Deadline(1ms) : Deadline::Never());
      continue;
    }
    if (wantMore && input_.wakeReader) input_.wakeReader();
    decoder_.Wake();  // There may be more.

    if (!packet) {
      // Where the disk failed, nothing tells what shows after the pictures decoded: none is held for a target, none
      // is sought again for, and none is the last.
      if (Failed(input_.readFailure.load())) {
        candidate_.reset();
        if (seekDirection_ < 0 && IsSeekPending()) continue;
        delivery_.EndOfStream(kind_ == AVMEDIA_TYPE_VIDEO && seekDirection_ >= 0, decodedGeneration_, true);
        state.target = -1;
        continue;
      }
      if (kind_ == AVMEDIA_TYPE_VIDEO && !candidate_ &&
          landing_.ForLatePicture(std::nullopt, state, pictures_.UsesGopTimecodes())) {
        state.blocked = true;
        continue;
      }
      // Beyond the last picture, the last one shows. Backwards, the step that it began is under way: no end follows.
      if (kind_ == AVMEDIA_TYPE_VIDEO && candidate_ && state.target >= 0 &&
          landing_.ForSoundOf(candidate_->time.start, state)) {
        state.blocked = true;
        continue;
      }
      const HRESULT shown = kind_ == AVMEDIA_TYPE_VIDEO ? DeliverCandidate(std::nullopt) : S_FALSE;
      if (seekDirection_ < 0 && (shown == kErrSeeking || IsSeekPending())) {
        state.blocked = shown == kErrSeeking;
        state.target = -1;
        continue;
      }
      delivery_.EndOfStream(kind_ == AVMEDIA_TYPE_VIDEO && seekDirection_ >= 0, decodedGeneration_);
      state.target = -1;
      continue;
    }
    DecodeQueued(packet, state);
    if (kind_ == AVMEDIA_TYPE_AUDIO) input_.readProgress.SoundHandled(name_);
  }
  return S_OK;
}

}  // namespace drevo
