#include "reader/tracks/video_track.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "media/ffmpeg/stream_info.h"
#include "media/ffmpeg/time_base.h"
#include "reader/tracks/failed_read.h"
#include "reader/tracks/step_back.h"

namespace drevo {
namespace {

/// A track that gives no picture for this many packets is beyond repair.
constexpr int kMaxPacketsPerPicture = 501;
/// How long the packet after a picture may take before the picture is suspected of being the last.
constexpr auto kEndProbe = 10ms;

StampTraits TraitsOf(const Track<MVideoDecoder>& track) {
  const ComPtr<AVFormatContextFFM> source = track.splitter->GetFormatContext();
  const AVFormatContext& context = *source->Get();
  return {.grid = {track.holder->GetFrameDuration(), true},
          .tick = TimestampTo100ns(1, source->Stream(track.stream)->time_base),
          .sourceDuration = std::max<Time>(TimestampTo100ns(context.duration), 0),
          .mayJump = context.iformat && (context.iformat->flags & AVFMT_TS_DISCONT),
          .isNetwork = track.splitter->IsNetwork()};
}

/// What the stamps of the track's packets lack of their time: they come with the source's start taken off in ticks of
/// their own time base, which rounds a start that lies between two ticks, as the first packet of Vorbis 128 samples
/// before the first picture of Theora at 25 frames a second puts it, 2.7 ms from the nearest tick.
Time StartLeftOver(const Track<MVideoDecoder>& track) {
  const ComPtr<AVFormatContextFFM> source = track.splitter->GetFormatContext();
  const AVStream* stream = source ? source->Stream(track.stream) : nullptr;
  if (!stream || stream->time_base.num <= 0) return 0;
  // The source's start is known to the microsecond, so that what lies within one of a tick is that rounding.
  constexpr Time kMicrosecond = 10;
  const Time start = StartTimeOf(*source->Get());
  const Time left = TimestampTo100ns(Time100nsToTimeBase(start, stream->time_base), stream->time_base) - start;
  return std::abs(left) <= kMicrosecond ? 0 : left;
}

}  // namespace

VideoTrack::VideoTrack(Track opened) : Track(std::move(opened)), timeline_(TraitsOf(*this)) {
  // The decoder adds it to the stamps of the pictures it gives, and of those it foresees.
  if (const ComPtr<MDecoderBase> decoder = holder->GetDecoder()) decoder->SetUserValue(StartLeftOver(*this));
}

bool VideoTrack::PicturesStandAlone() const {
  const ComPtr<AVFormatContextFFM> source = splitter->GetFormatContext();
  const AVStream* opened = source ? source->Stream(stream) : nullptr;
  return opened && IsIntraOnly(opened->codecpar->codec_id);
}

bool VideoTrack::DrainsAtFailedRead() const {
  const ComPtr<AVFormatContextFFM> source = splitter->GetFormatContext();
  const AVStream* opened = source ? source->Stream(stream) : nullptr;
  return opened && drevo::DrainsAtFailedRead(*opened);
}

bool VideoTrack::HasEndedRun() const {
  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  return decoder && decoder->IsSpent();
}

bool VideoTrack::SpendsAtRunEnd() const {
  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  return decoder && decoder->SpendsAtRunEnd();
}

std::optional<Time> VideoTrack::NextStart() const {
  return held_ ? held_->place.start : foreseenStart_ ? foreseenStart_ : timeline_.NextTime();
}

bool VideoTrack::ContinuesAt(Time target, bool throughGroup) const {
  const std::optional<Time> next = NextStart();
  if (!next || atEnd_ || lostPlace_ || *next > target + StampSlack() || HasEndedRun()) return false;
  // On the way to a later position, the decoder leaves out pictures that an earlier one may need: a walk that was
  // broken off on its way would give the picture in hand the place of those that follow it.
  if (skippingUntil_ && target - timeline_.Correction() < *skippingUntil_) return false;
  // Play at a rate has had the pictures that none of its steps shows left out: only a step is reached by decoding on.
  if (steps_ && !steps_->Holds(target - timeline_.Correction())) return false;
  // The picture in hand shows until its stop, however long that is.
  const auto ahead = static_cast<double>(target - *next);
  const double close = std::max(holder->GetFrameDuration(), held_ ? held_->place.stop - *next : 0.0);
  return !timeline_.HasStamps() || ahead < close || (throughGroup && ReadsThrough(ahead, GroupLength()));
}

Time VideoTrack::IndexedGroup() const {
  if (!timeline_.HasStamps()) return 0;
  // The index may file a key picture by its decoding time, a few frames before it shows: it is looked up from half a
  // frame after the picture's start, and a group is longer than that.
  const std::shared_ptr<const KeyIndex> index = splitter->KeyIndexOf(stream);
  const std::optional<Time> from = lastKeyStart_ ? lastKeyStart_ : NextStart();
  if (!index || !from) return 0;
  return index->GroupAt(SourceTime(*from) + static_cast<Time>(holder->GetFrameDuration() / 2));
}

double VideoTrack::GroupLength() const {
  const double frame = holder->GetFrameDuration();
  if (PicturesStandAlone()) return frame;
  return drevo::GroupLength(static_cast<double>(keyInterval_), frame, static_cast<double>(IndexedGroup()));
}

void VideoTrack::Restart(Time target, Time earliest, bool landsBefore) {
  timeline_.Restart(target);
  lastKeyStart_.reset();
  target_ = target;
  held_.reset();
  landsBefore_ = landsBefore;
  landedOnItsPicture_.reset();
  foreseenStart_.reset();
  afterDrain_.Reset();
  atEnd_ = draining_ = lostPlace_ = false;
  failedRead_ = S_OK;
  lastTarget_.reset();
  steps_.reset();
  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  decoder->Flush();
  // Only what the target needs is decoded; without stamps, pictures can only be counted, and then none may be missing.
  const bool skips = timeline_.HasStamps() && earliest > holder->GetFrameDuration() / 2;
  skippingUntil_ = skips ? std::optional(earliest - timeline_.Correction()) : std::nullopt;
  decoder->DecodeFrom(skippingUntil_.value_or(kNoTime));
}

std::optional<Time> VideoTrack::KeyFirst(CEvent& abort) const {
  ComPtr<MPacket> first;
  if (splitter->PeekPacket(stream, Deadline::Never(), &abort, first) != S_OK) return std::nullopt;
  const Time stamp = first->PresentationTime();
  return first->IsKeyFrame() && stamp != kNoTime ? std::optional(stamp) : std::nullopt;
}

HRESULT VideoTrack::PassOverTo(Time key, CEvent& abort) {
  for (;;) {
    ComPtr<MPacket> packet;
    const HRESULT result = splitter->PeekPacket(stream, Deadline::Never(), &abort, packet);
    // The landing meets the end, or the failure, by itself.
    if (result != S_OK) return result == E_ABORT ? result : S_OK;
    // Key pictures come in the order they show, so a later one stands in for one that the reposition passed.
    const Time stamp = packet->PresentationTime();
    if (packet->IsKeyFrame() && stamp != kNoTime && stamp >= key) return S_OK;
    if (splitter->GetPacket(stream, Deadline::Never(), &abort, packet) != S_OK) continue;
    splitter->PassedOver(stream);
  }
}

HRESULT VideoTrack::Land(Time target, CEvent& abort) {
  // A key picture first that starts after the target tells before it is decoded that the reposition went too far.
  if (!splitter->IsLive()) {
    const std::optional<Time> key = KeyFirst(abort);
    const std::optional<Time> start = key ? timeline_.FirstStartOf(*key) : std::nullopt;
    if (start && LateStart(*start, target, StampSlack())) return S_FALSE;
  }
  if (std::exchange(landsBefore_, false) && MeetsItsPictureFirst(abort)) return S_FALSE;
  const HRESULT result = Hold(true, abort);
  if (Failed(result)) return result == kErrEndOfStream ? S_FALSE : result;
  return LateStart(held_->place.start, target, StampSlack()) ? S_FALSE : S_OK;
}

HRESULT VideoTrack::DecodeFrameAt(std::optional<Time> target, CEvent& abort, ComPtr<IPlatformFrame>& frame) {
  // Packets that follow an end lack their references. Only a live source has no better way on than to take them.
  if (atEnd_ && !splitter->IsLive()) return kErrEndOfStream;
  if (steps_ && !(target && steps_->Holds(*target - timeline_.Correction()))) return kErrRunOver;
  if (target) {
    NoteTarget(*target);
  } else {
    lastTarget_.reset();
  }
  if (const HRESULT result = Hold(target.has_value(), abort); Failed(result)) return result;

  // A picture shows until the next one starts, so it is let go only once that one is known: to skip it, to give it its
  // stop, and to mark the last. A live source is not kept waiting for that; there a picture waiting is enough to tell.
  std::optional<Picture> successor;
  HRESULT ahead = S_OK;
  for (;;) {
    const bool mayBeOver = target && IsOverAt(held_->place.start, held_->place.stop, *target, StampSlack());
    if (!mayBeOver && splitter->IsLive() && IsMoreComing(abort)) break;
    // Where the decoder tells from the next packet where its picture starts, a picture that reaches the position asked
    // for, or the last that will be asked for in order, is let go without decoding that one: play may never come to it.
    // The last position is the engine's own, which lies within that picture by its grid's slack, not by the stamps'.
    const bool mayReach = target || lastAskedFor_;
    if (const std::optional<Placement> next = mayReach && !mayBeOver ? ForeseeNext(abort) : std::nullopt) {
      EndBefore(*held_, *next);
      const bool reached = target ? !IsOverAt(held_->place.start, held_->place.stop, *target, StampSlack())
                                  : held_->place.stop > *lastAskedFor_;
      if (reached) {
        foreseenStart_ = next->start;
        break;
      }
    }
    ahead = ReadPicture(mayBeOver, abort, successor);
    // Memory that ran out in the decoder cost it the packet: what it gives next would not follow the picture in hand.
    const bool fails = ahead == E_ABORT || ahead == kErrRunOver || ahead == E_OUTOFMEMORY;
    if (fails || (mayBeOver && Failed(ahead) && ahead != kErrEndOfStream)) return ahead;
    if (Failed(ahead)) break;
    EndBefore(*held_, successor->place);
    if (!target || !IsOverAt(held_->place.start, held_->place.stop, *target, StampSlack())) break;
    held_ = std::exchange(successor, std::nullopt);
  }
  atEnd_ = ahead == kErrEndOfStream;

  const Picture picture = *std::exchange(held_, std::move(successor));
  const Time stamp = std::exchange(picture.decoded->Av().pts, picture.place.start);
  lastStamp_ = IsValidStamp(stamp) ? stamp : picture.place.start - Correction();
  picture.decoded->Av().pkt_duration = picture.place.stop - picture.place.start;
  const FrameMark mark = atEnd_                        ? FrameMark::kLast
                         : picture.place.discontinuity ? FrameMark::kDiscontinuity
                                                       : FrameMark::kNone;
  return holder->MakeOutputFrame(*picture.decoded, mark, frame);
}

void VideoTrack::DecodeUntil(std::optional<Time> last) {
  // Without stamps, pictures can only be counted.
  const bool known = last && timeline_.HasStamps();
  lastAskedFor_ = known ? last : std::nullopt;
  if (const ComPtr<MDecoderBase> decoder = holder->GetDecoder())
    decoder->DecodeUntil(known ? *last - timeline_.Correction() : kNoTime);
}

void VideoTrack::NoteTarget(Time target) {
  const Time step = lastTarget_ ? target - *lastTarget_ : 0;
  const bool steady = std::abs(step - lastStep_) <= StampSlack();
  lastTarget_ = target;
  lastStep_ = step;
  // A step passes over a picture at least; without stamps, or with pictures that stand alone, none is left out.
  const bool passesOver = static_cast<double>(step) > 1.5 * holder->GetFrameDuration();
  if (!steady || !passesOver || !timeline_.HasStamps() || PicturesStandAlone()) return;
  // Moved on to each step, so that a rate whose frames are no whole number of units does not drift off the grid.
  steps_ = StepGrid{target - timeline_.Correction(), step, StampSlack()};
  if (const ComPtr<MDecoderBase> decoder = holder->GetDecoder()) decoder->DecodeAtSteps(*steps_);
}

void VideoTrack::EndBefore(Picture& picture, const Placement& next) const {
  if (next.start > picture.place.start && !next.discontinuity) picture.place.stop = next.start;
  const Time stamp = picture.decoded->Av().pts;
  if (!steps_ || !IsValidStamp(stamp)) return;
  if (const std::optional<Time> leftOut = holder->GetDecoder()->LeftOutAfter(stamp)) {
    picture.place.stop = std::clamp(timeline_.StartOf(*leftOut), picture.place.start + 1, picture.place.stop);
  }
}

std::optional<Placement> VideoTrack::ForeseeNext(CEvent& abort) const {
  if (draining_ || afterDrain_ || skippingUntil_ || !timeline_.NextTime() || splitter->IsLive()) return std::nullopt;
  ComPtr<MPacket> packet;
  if (splitter->PeekPacket(stream, Deadline::Never(), &abort, packet) != S_OK) return std::nullopt;
  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  if (!packet->Format().codecName.empty() && !decoder->Accepts(packet->Format())) return std::nullopt;
  std::optional<PictureSpan> span = decoder->Foresee(*packet);
  if (!span) span = decoder->ForeseeBesideHeld(*packet);
  return span ? std::optional(timeline_.Follow(span->start, span->duration, false)) : std::nullopt;
}

bool VideoTrack::MeetsItsPictureFirst(CEvent& abort) {
  if (!skippingUntil_ || !PicturesStandAlone() || splitter->IsLive() || afterDrain_) return false;
  ComPtr<MPacket> first;
  if (splitter->GetPacket(stream, Deadline::Never(), &abort, first) != S_OK) return false;
  afterDrain_ = first;
  const std::optional<PictureSpan> span = Foresee(*first);
  if (!span || span->start > *skippingUntil_) return false;
  // The next picture starts after the target: the first shows on through a hole.
  ComPtr<MPacket> next;
  if (splitter->PeekPacket(stream, Deadline::Never(), &abort, next) != S_OK) return false;
  const std::optional<PictureSpan> following = Foresee(*next);
  if (!following || IsOverAt(span->start, following->start, *skippingUntil_, StampSlack())) return false;
  landedOnItsPicture_ = span->start + timeline_.Correction();
  return true;
}

HRESULT VideoTrack::Hold(bool searching, CEvent& abort) { return held_ ? S_OK : ReadPicture(searching, abort, held_); }

HRESULT VideoTrack::ReadPicture(bool searching, CEvent& abort, std::optional<Picture>& picture) {
  ComPtr<MFrameFFM> decoded;
  if (const HRESULT result = DecodePicture(abort, decoded); Failed(result)) return result;
  const Time stamp = decoded->Av().pts;
  if (skippingUntil_ && IsValidStamp(stamp) && stamp + decoded->Av().pkt_duration > *skippingUntil_) {
    // The first picture that the target needs is placed as if it came first, not stretched back over those left out.
    if (timeline_.NextTime()) timeline_.Restart(target_);
    skippingUntil_.reset();
  }
  const Placement place = timeline_.Place(stamp, decoded->Av().pkt_duration, searching);
  foreseenStart_.reset();
  if (decoded->Av().key_frame) {
    if (lastKeyStart_) keyInterval_ = std::max(keyInterval_, place.start - *lastKeyStart_);
    lastKeyStart_ = place.start;
  }
  picture = {std::move(decoded), place};
  return S_OK;
}

HRESULT VideoTrack::DecodePicture(CEvent& abort, ComPtr<MFrameFFM>& decoded) {
  decoded = holder->GetDecoder()->TakePendingFrame();
  for (int packets = 0; !decoded; ++packets) {
    if (packets == kMaxPacketsPerPicture) return kErrUnsupportedVideo;
    if (abort.IsSet()) return E_ABORT;
    if (holder->GetDecoder()->IsSpent()) return kErrRunOver;
    if (draining_) {
      const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
      draining_ = decoder->IsOpen() && decoder->Decode(MPacket::Create(), decoded) != kErrEndOfStream;
      if (!draining_ && !afterDrain_) return Failed(failedRead_) ? failedRead_ : kErrEndOfStream;
      continue;
    }

    ComPtr<MPacket> packet = std::move(afterDrain_);
    const HRESULT result = packet ? S_OK : splitter->GetPacket(stream, Deadline::Never(), &abort, packet);
    // Where the disk fails, the splitter reads nothing more until a reposition, which flushes the decoder.
    const bool drainsForFailure = result == kErrDevice && DrainsAtFailedRead();
    if (drainsForFailure) failedRead_ = result;
    draining_ = result == kErrEndOfStream || drainsForFailure;
    if (Failed(result) && !draining_) return result;
    if (packet && IsOverUndecoded(*packet, abort)) {
      splitter->PassedOver(stream);
      continue;
    }
    // The pictures that a long group decodes on the way to a position are not play either.
    if (packet && skippingUntil_) {
      splitter->PassedOver(stream);
      NoteFollowing(*packet, abort);
    }
    // A packet that does not decode costs its own picture and nothing more; but memory that ran out is no fault of the
    // packet, and its picture is not to be left out for it.
    if (packet && DecodePacket(std::move(packet), decoded) == E_OUTOFMEMORY) {
      lostPlace_ = true;
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

bool VideoTrack::IsOverUndecoded(const MPacket& packet, CEvent& abort) const {
  if (!skippingUntil_ || splitter->IsLive()) return false;
  const std::optional<PictureSpan> span = Foresee(packet);
  if (!span || ReachesPosition(*span)) return false;
  ComPtr<MPacket> next;
  if (splitter->PeekPacket(stream, Deadline::Never(), &abort, next) != S_OK) return false;
  const std::optional<PictureSpan> following = Foresee(*next);
  return following && following->start > span->start &&
         IsOverAt(span->start, following->start, *skippingUntil_, StampSlack());
}

std::optional<PictureSpan> VideoTrack::Foresee(const MPacket& packet) const {
  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  const bool accepted = packet.Format().codecName.empty() || decoder->Accepts(packet.Format());
  return accepted ? decoder->Foresee(packet) : std::nullopt;
}

bool VideoTrack::ReachesPosition(const PictureSpan& span) const {
  return span.duration > 0 && !IsOverAt(span.start, span.start + span.duration, *skippingUntil_, StampSlack()) &&
         PicturesStandAlone();
}

void VideoTrack::NoteFollowing(const MPacket& packet, CEvent& abort) const {
  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  if (splitter->IsLive() || !decoder->NeedsFollowing(packet)) return;
  if (const std::optional<PictureSpan> span = Foresee(packet); span && ReachesPosition(*span)) return;
  ComPtr<MPacket> next;
  if (splitter->PeekPacket(stream, Deadline::Never(), &abort, next) != S_OK) return;
  if (next->Format().codecName.empty() || decoder->Accepts(next->Format())) decoder->NoteFollowing(*next);
}

HRESULT VideoTrack::DecodePacket(ComPtr<MPacket> packet, ComPtr<MFrameFFM>& decoded) {
  const MStreamFormat& format = packet->Format();
  if (!format.codecName.empty() && !holder->GetDecoder()->Accepts(format)) {
    if (std::exchange(format_, packet->SharedFormat()) != packet->SharedFormat()) {
      afterDrain_ = std::move(packet);
      draining_ = true;
      return S_FALSE;
    }
    holder->ChooseDecoderForFormat(format);
  }
  // A decoder may throw for want of memory as well as answer it: either way it may have lost the packet.
  try {
    return holder->GetDecoder()->Decode(packet, decoded);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

bool VideoTrack::IsMoreComing(CEvent& abort) const {
  return afterDrain_ || (!draining_ && splitter->WaitForPacket(stream, kEndProbe, &abort) == S_OK);
}

}  // namespace drevo
