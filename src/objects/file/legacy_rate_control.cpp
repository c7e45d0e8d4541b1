#include "objects/file/legacy_rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/platform_service.h"
#include "core/time/seconds.h"
#include "media/format/frame_record.h"
#include "media/format/pixel_layout.h"
#include "media/format/video_format.h"
#include "media/format/video_format_table.h"
#include "media/picture/mirror.h"
#include "objects/file/playback_rules.h"
#include "objects/packer/frame_data.h"
#include "props/props.h"
#include "reader/tracks/frame_grid.h"
#include "reader/tracks/step_back.h"
#include "reader/tracks/step_choice.h"

namespace drevo {
namespace {

constexpr double kDefaultMaxForwardRate = 4;
constexpr double kDefaultMaxPreroll = 3;
constexpr double kDefaultMinPreroll = 0.1;

/// The least margin of a reverse step, seconds.
constexpr double kLeastReverseMargin = 0.04;
constexpr double kEndStepMargin = 2;

constexpr Time kShortestFrame = 10'000;
constexpr Time kAssumedFrame = 400'000;
constexpr Time kPastRequest = 100'000;  ///< A request taken at the end counts as delivered just before it.
constexpr uint32_t kIntraPicture = 1;   ///< The coded picture's type in a record's flags.
constexpr uint32_t kCaptureFlags = 18;

/// The frame's duration, from its rate or else its times, 100 ns; 40 ms below 1 ms.
double FrameDurationOf(const MediaFrameData& frame) {
  const double rate = frame.format.video.rate;
  const double duration = rate > 0 ? kSecond / rate : static_cast<double>(frame.time.stop - frame.time.start);
  return duration < kShortestFrame ? kAssumedFrame : duration;
}

/// Where reverse play at a step of `step` frames goes from a frame at `start`. One step goes to the picture that shows
/// just before it, which need not last a frame of the rate: a step of the rate's frame would pass over a shorter one.
Time ReverseStep(Time start, int64_t step, double duration) {
  return step == 1 ? JustBefore(start) : FramesOn(start, -step, duration);
}

/// Whether a step back from a frame at `start` would pass the start. One step passes it from the first picture, which
/// shows from 0: the one before a later picture may be shorter than a frame of the rate. Containers round their stamps,
/// so the second frame of 30 a second may start a little less than a frame's duration in.
bool PassesStart(Time start, int64_t step, double duration) {
  return step == 1 ? start <= kStampSlack
                   : static_cast<double>(start) < static_cast<double>(step) * duration - kStampSlack;
}

/// Played backwards, a field-based picture would show its fields in the wrong order: it moves up by one line.
void TurnFieldOrder(MediaFrameData& frame) {
  VideoFormatDesc video = frame.format.video;
  if (!frame.video) return;
  int32_t scan = video.scan;
  if (scan == kScanUnknown) {
    const auto table = VideoFormatTable();
    const int32_t id = video.formatId & kFormatIdMask;
    if (id >= 1 && id < static_cast<int32_t>(table.size())) scan = table[id].scan;
  }
  if (scan != kScanTopFirst && scan != kScanBottomFirst) return;
  if (!video.rowBytes || !video.height) NormalizeVideoProps(video, false);
  const int64_t row = video.rowBytes;
  int64_t bytes = int64_t{std::abs(video.height)} * row;
  if (IsPlanarVideoFormat(video.fourcc)) bytes = bytes * 3 / 2;
  bytes = std::min<int64_t>(bytes, frame.videoBytes);
  if (row <= 0 || bytes <= row) return;
  std::memmove(frame.video, frame.video + row, bytes - row);
}

/// Backwards, a frame's own sound plays turned round, at any step.
void TurnAudio(MediaFrameData& frame) {
  const AudioFormatDesc& audio = frame.format.audio;
  if (!frame.audio || !IsUsableAudioFormat(audio)) return;
  const size_t block = size_t(audio.channels) * BytesPerSample(audio.bitsPerSample);
  FlipRowsVertically(frame.audio, frame.audioBytes - frame.audioBytes % block, block);
}

/// A frame follows the one passed on before, which started at `last`, where it stops as that one starts: one step
/// back. Else it is marked as a discontinuity, as after a position or a step that passes over pictures.
void MarkHowItFollows(FrameTimeRecord& time, Time last) {
  const bool follows = last != INT64_MAX && std::abs(time.stop - last) <= kStampSlack;
  time.flags = follows ? time.flags & ~kFrameDiscontinuity : (time.flags & ~kFrameRepeatMask) | kFrameDiscontinuity;
}

}  // namespace

void LegacyRateControl::Reset() {
  lastDelivered_ = kNone;
  reversePreroll_ = 0;
  deliveryBusy_ = false;
  pendingPosition_ = kNoRequest;
  pendingMargin_ = 0;
  stepCount_ = 1;
  lastPushedEnds_ = false;
  steppedBackToEnd_ = false;
  retryStep_ = false;
  stepDue_ = kNone;
  stepsTold_ = false;
  lastStop_ = kNone;
  resumeAt_ = kNone;
  lastKeyStart_ = kNone;
  keyInterval_ = 0;
}

double LegacyRateControl::MaxForwardRate() const {
  return Get(context_.options, u"file.max_forward_rate", kDefaultMaxForwardRate);
}

HRESULT LegacyRateControl::Seek(Time position, double marginSeconds) {
  return seeker_.SeekInputs(position, SecondsToTime(marginSeconds), false, false);
}

HRESULT LegacyRateControl::StepTo(Time position, double marginSeconds) {
  const bool moved = Succeeded(Seek(position, marginSeconds));
  retryStep_ = !moved;
  if (moved) stepsTold_ = false;
  return moved ? kErrSeeking : S_OK;
}

std::optional<Time> LegacyRateControl::TakePending() {
  Time seen = pendingPosition_;
  if (seen == kNoRequest) return std::nullopt;
  // A newer request stored in between stays, to be taken at the next frame.
  if (!pendingPosition_.compare_exchange_strong(seen, kNoRequest)) return seen;
  return seen;
}

bool LegacyRateControl::SeekToPending(double marginSeconds) {
  const std::optional<Time> request = TakePending();
  if (!request) return false;
  lastDelivered_ = kNone;
  Seek(*request, marginSeconds);
  return true;
}

bool LegacyRateControl::QueuePosition(Time position, Time margin) {
  const double rate = context_.rate;
  if (deliveryBusy_ || !(rate < 0 || rate > MaxForwardRate())) return false;
  pendingMargin_ = TimeToSeconds(margin);
  pendingPosition_ = position;
  return true;
}

std::optional<Time> LegacyRateControl::TakeLastDelivered() {
  const Time last = lastDelivered_.exchange(kNone);
  return last == kNone ? std::nullopt : std::optional(last);
}

void LegacyRateControl::ArmCapture(std::optional<Packer::Epoch> after) {
  captureAfter_ = after ? static_cast<int64_t>(*after) : -1;
  {
    const std::scoped_lock lock(captureMutex_);
    capturedFrame_.Reset();
    captureFailure_ = S_OK;
  }
  captured_.Reset();
  ready_.Reset();
  captureState_ = kCaptureRequested;
}

bool LegacyRateControl::CancelCapture() {
  uint32_t requested = kCaptureRequested;
  return captureState_.compare_exchange_strong(requested, kCaptureIdle);
}

ComPtr<IPlatformMediaFrame> LegacyRateControl::TakeCapture(bool& ended, HRESULT& failure) {
  uint32_t done = kCaptureDone;
  ended = captureState_.compare_exchange_strong(done, kCaptureIdle);
  failure = S_OK;
  if (!ended) return nullptr;
  const std::scoped_lock lock(captureMutex_);
  failure = captureFailure_;
  return std::move(capturedFrame_);
}

uint32_t LegacyRateControl::SoundPatienceMs() const {
  if (IsCaptureArmed()) return static_cast<uint32_t>(std::min<int64_t>(context_.StillWait().count(), UINT32_MAX));
  // Backwards, every picture that comes is the one that a step landed on. Lost, the next one would be taken for a late
  // landing: the margin would widen, the step too beyond "rev_preroll.max", and that same picture again, within the
  // margin of the start, would end play there. It waits as long as a live frame does.
  return context_.rate < 0 ? kLiveMixMs : 0;
}

void LegacyRateControl::Capture(IPlatformMediaFrame* frame, Packer::Epoch epoch) {
  // A frame that was on its way before the seek's flush began is of the old position.
  if (static_cast<int64_t>(epoch) <= captureAfter_) return;
  uint32_t requested = kCaptureRequested;
  if (!captureState_.compare_exchange_strong(requested, kCaptureCopying)) return;
  ComPtr<IPlatformMediaFrame> copy;
  if (IPlatformService* service = GetPlatformFactory()) {
    ComPtr<IPlatformFrame> copied;
    if (Succeeded(service->CopyFrame(frame, copied.Put(), kCaptureFlags, 0)) && copied) {
      copy = copied.As<IPlatformMediaFrame>();
    }
  }
  {
    const std::scoped_lock lock(captureMutex_);
    capturedFrame_ = std::move(copy);
  }
  captureState_ = kCaptureDone;
  captured_.Set();
}

void LegacyRateControl::FailCapture(HRESULT failure) {
  uint32_t requested = kCaptureRequested;
  if (!captureState_.compare_exchange_strong(requested, kCaptureCopying)) return;
  {
    const std::scoped_lock lock(captureMutex_);
    capturedFrame_.Reset();
    captureFailure_ = failure;
  }
  captureState_ = kCaptureDone;
  captured_.Set();
}

HRESULT LegacyRateControl::DeliverFrame(IUnknown* sender, IPlatformMediaFrame* frame, Packer::Epoch epoch) {
  Capture(frame, epoch);
  const double rate = context_.rate;
  if (rate < 0) return DeliverReverseFrame(sender, frame, epoch);
  if (rate > MaxForwardRate()) return DeliverFastFrame(sender, frame, epoch);
  FrameTimeRecord time;
  frame->GetTime(&time);
  stepCount_ = 0;
  stepDue_ = kNone;
  if (const std::optional<HRESULT> resumed = ResumeAfterSteps(*frame, time)) return *resumed;
  ready_.Set();
  lastDelivered_ = time.start;
  return Push(sender, frame, epoch, time);
}

HRESULT LegacyRateControl::Push(IUnknown* sender, IPlatformMediaFrame* frame, Packer::Epoch epoch,
                                const FrameTimeRecord& time) {
  lastPushedEnds_ = time.flags & kFrameLast;
  return context_.packer.PushFrame(sender, frame, epoch);
}

std::optional<HRESULT> LegacyRateControl::ResumeAfterSteps(IPlatformMediaFrame& frame, FrameTimeRecord& time) {
  // The frames on their way from play at steps lack the pictures that no step showed, where the inputs left them out:
  // play of every frame goes on from a position, where the last step's frame ends.
  if (stepsTold_ && !(time.flags & kFrameDiscontinuity)) {
    const Time resume = lastStop_;
    if (resume == kNone || Failed(Seek(resume, 0))) return S_OK;
    stepsTold_ = false;
    resumeAt_ = resume;
    return kErrSeeking;
  }
  stepsTold_ = false;
  // The first frame from there follows the step's.
  if (const Time resume = resumeAt_.exchange(kNone); resume != kNone && std::abs(time.start - resume) <= kStampSlack) {
    time.flags &= ~kFrameDiscontinuity;
    frame.SetTime(&time);
  }
  return std::nullopt;
}

HRESULT LegacyRateControl::DeliverFastFrame(IUnknown* sender, IPlatformMediaFrame* frame, Packer::Epoch epoch) {
  deliveryBusy_ = false;
  MediaFrameData view(*frame);
  const double duration = FrameDurationOf(view);
  const int64_t step = StepFrames(context_.rate);
  if (SeekToPending(reversePreroll_)) {
    stepDue_ = kNone;
    return S_OK;
  }
  // A frame of a new position is due. Others that the inputs decode on to the step's are dropped, up to the one that
  // shows at its time, or the last.
  if (view.time.flags & kFrameDiscontinuity) stepDue_ = kNone;
  NoteKeyPicture(view.time);
  if (const Time due = stepDue_;
      due != kNone && view.time.stop - kStampSlack <= due && !(view.time.flags & kFrameLast)) {
    return S_OK;
  }
  MarkDiscontinuity(view.time);
  frame->SetTime(&view.time);
  ready_.Set();
  lastDelivered_ = view.time.start;
  lastStop_ = view.time.stop;
  const HRESULT result = Push(sender, frame, epoch, view.time);
  if (Failed(result)) {
    SeekToPending(reversePreroll_);
    return result;
  }
  const Time last = lastDelivered_;
  // Nothing lies ahead of the last frame; its end notice follows.
  if (last == kNone || context_.rate < 0 || (view.time.flags & kFrameLast)) return S_OK;
  const double ahead = static_cast<double>(step) * duration;
  // The index may file a key picture by its decoding time, a few frames before it shows: the group is looked up from
  // half a frame after the frame's start, and a group is longer than that.
  const InputSeeker::StepOutlook outlook = seeker_.StepOutlookFor(last + static_cast<Time>(duration / 2));
  const double group =
      GroupLength(static_cast<double>(keyInterval_.load()), duration, static_cast<double>(outlook.indexedGroup));
  if (ReadsThrough(ahead, group, outlook.seekOverrun * duration)) {
    stepDue_ = FramesOn(last, step, duration);
    if (seeker_.DecodeAtSteps({.first = stepDue_, .step = std::llround(ahead)}, epoch)) stepsTold_ = true;
    return S_OK;
  }
  return StepTo(FramesOn(last, step, duration), 0);
}

void LegacyRateControl::NoteKeyPicture(const FrameTimeRecord& time) {
  // Only frames in order tell how far apart their key pictures lie.
  if (time.flags & kFrameDiscontinuity) lastKeyStart_ = kNone;
  if (time.flags >> kFramePictureTypeShift != kIntraPicture) return;
  if (const Time before = lastKeyStart_; before != kNone && time.start > before) {
    keyInterval_ = std::max<Time>(keyInterval_, time.start - before);
  }
  lastKeyStart_ = time.start;
}

HRESULT LegacyRateControl::DeliverReverseFrame(IUnknown* sender, IPlatformMediaFrame* frame, Packer::Epoch epoch) {
  deliveryBusy_ = false;
  MediaFrameData view(*frame);
  const double duration = FrameDurationOf(view);
  const int64_t step = StepFrames(context_.rate);
  if (SeekToPending(pendingMargin_)) return kErrSeeking;
  const Time last = lastDelivered_;
  if (last == view.time.start &&
      static_cast<double>(last) <= static_cast<double>(step) * duration + SecondsToTime(reversePreroll_)) {
    // The start of the source is reached. The frames that the inputs would send on are not wanted: after the end, the
    // next would be passed on as the first of a new position.
    lastDelivered_ = kNone;
    deliveryBusy_ = true;
    context_.packer.ForwardStreamEnd(context_.owner, 0, epoch);
    return kErrSeeking;
  }
  if (last != kNone && last <= view.time.start) {
    // The inputs could not be moved: this frame only follows the last one.
    if (retryStep_)
      return StepTo(ReverseStep(last, step, duration), std::max<double>(reversePreroll_, kLeastReverseMargin));
    // The seek landed at or after the frame passed last: go back further.
    const ReverseMargin::Retry retry =
        ReverseMargin::AfterLate(reversePreroll_, Get(context_.options, u"rev_preroll.max", kDefaultMaxPreroll));
    if (!retry.wider) {
      reversePreroll_ = retry.kept;
      return StepTo(ReverseStep(last, step, duration), retry.margin);
    }
    const HRESULT result = StepTo(FramesOn(last, -(stepCount_ + step), duration), retry.margin);
    reversePreroll_ = retry.kept;
    ++stepCount_;
    return result;
  }
  stepCount_ = 0;
  reversePreroll_ =
      ReverseMargin::AfterInTime(reversePreroll_, Get(context_.options, u"rev_preroll.min", kDefaultMinPreroll));
  TurnFieldOrder(view);
  TurnAudio(view);
  MarkHowItFollows(view.time, last);
  view.time.flags |= kFrameReversed;
  // The first picture ends play: a step that would pass it goes to it.
  const bool first = PassesStart(view.time.start, 1, duration);
  if (first) view.time.flags |= kFrameLast;
  frame->SetTime(&view.time);
  ready_.Set();
  lastDelivered_ = view.time.start;
  deliveryBusy_ = true;
  const HRESULT result = Push(sender, frame, epoch, view.time);
  deliveryBusy_ = false;
  if (result == kErrSeeking) {
    deliveryBusy_ = true;
    return kErrSeeking;
  }
  if (Failed(result)) {
    SeekToPending(pendingMargin_);
    return kErrSeeking;
  }
  if (context_.rate >= 0) return S_OK;
  const Time delivered = lastDelivered_;
  if (first) {
    lastDelivered_ = kNone;
    deliveryBusy_ = true;
    context_.packer.ForwardStreamEnd(context_.owner, 0, epoch);
    return kErrSeeking;
  }
  const Time next = PassesStart(delivered, step, duration) ? 0 : ReverseStep(delivered, step, duration);
  return StepTo(next, std::max<double>(reversePreroll_, kLeastReverseMargin));
}

HRESULT LegacyRateControl::OnStreamEnd(IUnknown* sender, uint32_t flags, Packer::Epoch epoch) {
  // The end of a position that a seek has left is no end of the new one, and moves nothing.
  if (epoch != context_.packer.CurrentEpoch()) return S_FALSE;
  // A read that the disk failed is no end: nothing lies to be stepped back for, and a still waited for gets the
  // failure, not another picture.
  if (const HRESULT failure = seeker_.ReadFailure(); Failed(failure)) {
    if (IsCaptureArmed()) {
      FailCapture(failure);
      return S_OK;
    }
    return context_.packer.ForwardStreamEnd(sender, flags, epoch);
  }
  const double rate = context_.rate;
  const auto stepBack = [&](bool force) {
    const auto steps = static_cast<int32_t>(std::max<uint32_t>(stepCount_, 1));
    if (seeker_.SeekInputsByFrames(-steps, SecondsToTime(kEndStepMargin), force) == S_OK) ++stepCount_;
    return S_OK;
  };
  if (rate < 0) {
    if (const auto request = TakePending()) {
      lastDelivered_ = *request + kPastRequest;
      Seek(*request, std::max<double>(reversePreroll_, pendingMargin_));
      return S_OK;
    }
    return stepBack(false);
  }
  if (rate > MaxForwardRate() && !lastPushedEnds_ && !steppedBackToEnd_.exchange(true)) {
    // A step ahead went beyond the end, which the last frame is still to show.
    if (seeker_.SeekInputsByFrames(-1, SecondsToTime(kEndStepMargin), true) == S_OK) return S_OK;
  }
  if (rate > 1) {
    deliveryBusy_ = true;
    lastDelivered_ = kNone;
  }
  if (IsCaptureArmed()) return stepBack(true);
  return context_.packer.ForwardStreamEnd(sender, flags, epoch);
}

}  // namespace drevo
