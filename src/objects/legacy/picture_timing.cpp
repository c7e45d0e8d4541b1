#include "objects/legacy/picture_timing.h"

#include <algorithm>
#include <cmath>

#include "core/time/timecode.h"
#include "decoders/ffmpeg/picture_stamp.h"
#include "media/ffmpeg/time_base.h"
#include "media/format/frame_duration.h"
#include "reader/tracks/frame_grid.h"

namespace drevo {
namespace {

/// A frame without a stamp of its own that lies this far from its packet's decoding time takes that instead.
constexpr Time kStampDisagreement = 10 * kSecond;
constexpr Time kDefaultFrameDuration = 333'667;

}  // namespace

void PictureTiming::Open(const AVStream& stream, double frameRate, bool countsFields) {
  stream_ = &stream;
  timeBase_ = stream.time_base;
  frameRate_ = frameRate;
  countsFields_ = countsFields;
}

void PictureTiming::Restart() {
  references_.Reset();
  lossLetOut_.Reset();
  lastDecodedStart_ = AV_NOPTS_VALUE;
  lastDuration_ = 0;
  countedOn_ = false;
  timeOffset_ = 0;
  tracker_.Clear();
}

void PictureTiming::StartGopTimecode(int64_t code) {
  const double rate = frameRate_ > 0 ? frameRate_ : kDefaultFrameRate;
  tracker_.Start(GopTimecodeToFrames(code, rate), rate, IsDropFrameGopTimecode(code));
}

int64_t PictureTiming::GopFrameTime(int64_t frames) const {
  const auto offset = static_cast<Time>(std::llround(static_cast<double>(frames) * kSecond / tracker_.Rate()));
  return Time100nsToTimeBase(offset + input_.firstVideoStart, timeBase_);
}

HRESULT PictureTiming::CheckGopSeek(int64_t groupTime, DecodeState& state) {
  const Time margin = input_.seekMargin;
  const Time difference = TimestampTo100ns(groupTime - state.target, timeBase_);
  const Time above = margin >= 1 ? FrameRateToDuration(frameRate_, kDefaultFrameDuration) : kSecond * 10;
  const Time below = -std::max(2 * margin, kSecond * 10);
  if (difference >= below && difference < above) {
    state.start = -1;
    return S_OK;
  }
  const int64_t key = std::max<int64_t>(state.target - Time100nsToTimeBase(margin, timeBase_), 0);
  const int64_t estimate = estimator_.Estimate(key, state.start, groupTime);
  landing_.SeekAgain(state.request,
                     std::max<Time>(TimestampTo100ns(state.start, timeBase_) - input_.firstVideoStart, 0),
                     TimestampTo100ns(state.target - estimate, timeBase_) - margin, false, kNoTime);
  return kErrSeeking;
}

HRESULT PictureTiming::FollowGroups(const MPacket& packet, DecodeState& state) {
  if (!UsesGopTimecodes()) return S_OK;
  const std::optional<int64_t> code = FindGopTimecode(packet.Payload());
  const std::optional<int64_t> frames = code ? tracker_.Push(*code) : std::nullopt;
  const bool checks = frames && input_.seekTimecode && state.target >= 0 && state.start >= 0;
  return checks ? CheckGopSeek(GopFrameTime(*frames), state) : S_OK;
}

void PictureTiming::NoteFed(const MPacket& packet) {
  const AVPacket& av = packet.Av();
  const AVCodecContext& context = *codec_.Context();
  references_.Note(context.codec_id, {context.extradata, static_cast<size_t>(std::max(context.extradata_size, 0))},
                   packet.Payload(), av.pts, av.dts);
  lossLetOut_.Note(packet);
}

HRESULT PictureTiming::TimePicture(const AVFrame& frame, DecodeState& state, FrameTimeRecord& time) {
  const bool byGroups = UsesGopTimecodes();
  int64_t at = AV_NOPTS_VALUE;
  int64_t groupFrame = -1;
  if (const HRESULT stamped = StampOf(frame, byGroups, at, groupFrame); stamped != S_OK) return stamped;
  if (const HRESULT landed = CheckLanding(frame, state, byGroups, at); landed != S_OK) return landed;
  Place(frame, state, at, groupFrame, time);
  return S_OK;
}

int64_t PictureTiming::FrameUnits() const {
  return frameRate_ > 0 ? Time100nsToTimeBase(static_cast<Time>(kSecond / frameRate_), timeBase_) : 0;
}

HRESULT PictureTiming::StampOf(const AVFrame& frame, bool byGroups, int64_t& at, int64_t& groupFrame) {
  at = PictureStampOf(frame);
  if (frame.pts == AV_NOPTS_VALUE && frame.pkt_dts != AV_NOPTS_VALUE && at != AV_NOPTS_VALUE &&
      std::abs(TimestampTo100ns(at - frame.pkt_dts, timeBase_)) > kStampDisagreement) {
    at = frame.pkt_dts;
  }
  // A reference picture without a stamp of its own shows where the decoder's hold or its group puts it.
  const Time frameLength = frameRate_ > 0 ? static_cast<Time>(kSecond / frameRate_) : 0;
  if (const std::optional<int64_t> start =
          references_.StartOf(frame, codec_.IsDraining(), timeBase_, frameLength, lastDecodedStart_)) {
    at = *start;
  }
  if (at != AV_NOPTS_VALUE) lastDecodedStart_ = at;
  groupFrame = byGroups ? tracker_.Pop(frame.pict_type == AV_PICTURE_TYPE_I).value_or(-1) : -1;
  if (byGroups && input_.seekTimecode) {
    // The group time codes, not the stamps, place the frames.
    if (groupFrame < 0) return S_FALSE;
    at = GopFrameTime(groupFrame - tracker_.First());
  }
  if (at != AV_NOPTS_VALUE) at += timeOffset_;
  return S_OK;
}

HRESULT PictureTiming::CheckLanding(const AVFrame& frame, DecodeState& state, bool byGroups, int64_t& at) {
  if (state.target < 0) return S_OK;
  // Pictures decoded after a seek into the file and before its first key picture are made of what the decoder last
  // held, as they are where a guess by bytes lands on an Ogg page within a group.
  if (!state.keyed) {
    if (!frame.key_frame && TimestampTo100ns(state.start, timeBase_) > input_.firstVideoStart) return S_FALSE;
    state.keyed = true;
  }
  // A seek lands on the last key frame by its target, or else well before it; one that lands after it, as a guess by
  // bytes or an index that a cut file lacks may, would give a picture that does not show at the target.
  if (at != AV_NOPTS_VALUE && !state.reached) {
    if (!landing_.LateStart(at, state.target)) {
      state.reached = true;
    } else if (landing_.ForLatePicture(at, state, byGroups)) {
      return kErrSeeking;
    }
  }

  if (at != AV_NOPTS_VALUE && at + std::max<int64_t>(FrameUnits() * 9 / 10, 1) <= state.target) {
    estimator_.Reset(stream_->duration >= 1 ? stream_->duration : INT64_MAX);
    const Time gap = TimestampTo100ns(state.target - at, timeBase_);
    if (input_.bytesSeek == ByteSeeking::kRetiming && !byGroups) {
      timeOffset_ = state.target - at;
      at = state.target;
    } else if (landing_.ForEarlyLanding(gap, state)) {
      return kErrSeeking;
    }
    // Otherwise it is timed like any: whether it still shows at the target, the next picture's start tells.
  }

  // A picture that the drain at the end gives out without a stamp, first after a seek, shows where the pictures before
  // it end, which only they tell: the decoder let out no picture with a stamp from the group that the seek landed on,
  // as from a short last group whose pictures are reordered behind decoding stamps alone (H.264 in AVI). The seek goes
  // back further, to pictures that carry their stamps.
  if (at == AV_NOPTS_VALUE && frame.pkt_dts == AV_NOPTS_VALUE && codec_.IsDraining() && discontinuity_ &&
      !input_.landsOnCountedPictures && landing_.ForLatePicture(std::nullopt, state, byGroups)) {
    return kErrSeeking;
  }
  return S_OK;
}

void PictureTiming::Place(const AVFrame& frame, const DecodeState& state, int64_t at, int64_t groupFrame,
                          FrameTimeRecord& time) {
  const int64_t frameDuration = FrameUnits();
  const bool discontinuity = TakeDiscontinuity(discontinuity_, time);
  if (at != AV_NOPTS_VALUE) {
    // From the start on, the first picture shows at 0 whatever its stamp, as it does in play from the start.
    const int64_t origin = Time100nsToTimeBase(input_.firstVideoStart, timeBase_);
    if (discontinuity && state.target >= 0 && state.target <= origin && at > origin) at = origin;
  } else if (discontinuity) {
    // After a seek to the start, an unstamped picture is the first, and after one to a picture that the open counted,
    // that one; elsewhere it is taken to show at the target.
    const bool fromTheStart = state.target >= 0 && TimestampTo100ns(state.start, timeBase_) <= input_.firstVideoStart;
    if (fromTheStart) {
      at = Time100nsToTimeBase(input_.firstVideoStart, timeBase_);
    } else {
      at = state.target >= 0 && input_.landsOnCountedPictures ? state.start : std::max<int64_t>(state.target, 0);
    }
  } else {
    // A picture without a stamp follows the one before once that one's own duration is over.
    at = (lastTime_ == AV_NOPTS_VALUE ? 0 : lastTime_) + (lastDuration_ > 0 ? lastDuration_ : frameDuration);
    countedOn_ = true;
  }
  lastTime_ = at;
  // GXF counts fields, and states the duration of one for each picture.
  const int64_t statedDuration = countsFields_ ? 0 : frame.pkt_duration;
  lastDuration_ = statedDuration;
  if (frame.pict_type != AV_PICTURE_TYPE_NONE) time.flags |= uint32_t{frame.pict_type} << kFramePictureTypeShift;

  const double rate = frameRate_;
  time.start = std::max<Time>(TimestampTo100ns(at, timeBase_) - input_.firstVideoStart, 0);
  const Time ownDuration = OwnDuration(frame, statedDuration);
  time.stop = time.start + (ownDuration > 0 ? ownDuration : rate > 0 ? std::llround(kSecond / rate) : 1);
  // Without a length of its own, a picture shows until its stream ends, where that comes sooner: at a variable rate the
  // frame of the average rate is no picture's, and would carry the last one beyond the stream.
  if (ownDuration <= 0 && timeOffset_ == 0 && stream_->start_time != AV_NOPTS_VALUE && stream_->duration > 0) {
    const Time end = TimestampTo100ns(stream_->start_time + stream_->duration, timeBase_) - input_.firstVideoStart;
    if (end > time.start && end < time.stop) time.stop = end;
  }
  const double labelDuration = rate > 0 ? kSecond / rate : 100'000;
  time.timecode = groupFrame >= 0
                      ? FramesToTimecode(static_cast<int32_t>(groupFrame), tracker_.Rate(), tracker_.DropFrame())
                      : TimecodeAt(time.start, labelDuration, input_.startTimecode);
}

Time PictureTiming::OwnDuration(const AVFrame& frame, int64_t statedDuration) const {
  // Until the next picture's start is known, a picture lasts for its own duration.
  const Time stated = statedDuration > 0 ? TimestampTo100ns(statedDuration, timeBase_) : 0;
  // A muxer may give each picture of MPEG-2 with repeated fields one field's duration, where it shows for as many
  // fields as its header says.
  const AVCodecContext& context = *codec_.Context();
  if (stated > 0 && context.codec_id == AV_CODEC_ID_MPEG2VIDEO && context.framerate.num > 0 &&
      context.framerate.den > 0) {
    const AVRational field = {context.framerate.den, 2 * context.framerate.num};
    return std::max(stated, TimestampTo100ns(2 + frame.repeat_pict, field));
  }
  return stated;
}

Time PictureTiming::StartOf(const AVPacket& packet) const {
  if (packet.pts == AV_NOPTS_VALUE || (UsesGopTimecodes() && input_.seekTimecode)) return kNoTime;
  return OnGrid(std::max<Time>(TimestampTo100ns(packet.pts + timeOffset_, timeBase_) - input_.firstVideoStart, 0));
}

Time PictureTiming::OnGrid(Time time) const {
  if (frameRate_ <= 0) return time;
  const FrameGrid grid{.duration = kSecond / frameRate_, .hasVideo = true};
  return grid.AlignStamp(time, TimestampTo100ns(1, timeBase_));
}

bool PictureTiming::AlignToRate(FrameTimeRecord& time) const {
  if (frameRate_ <= 0) return false;
  const Time start = OnGrid(time.start);
  time.stop = std::max(OnGrid(time.stop), start + 1);
  return std::exchange(time.start, start) != start;
}

}  // namespace drevo
