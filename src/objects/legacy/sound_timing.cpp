#include "objects/legacy/sound_timing.h"

#include <algorithm>
#include <cmath>

#include "decoders/ffmpeg/codec_session.h"
#include "media/ffmpeg/time_base.h"

namespace drevo {
namespace {

/// The places of Matroska packets kept while the first block after a seek is awaited: more than the blocks that a
/// decoder on frame threads holds back.
constexpr size_t kMostMatroskaStarts = 64;

}  // namespace

void SoundTiming::Open(SoundPlacement placement, AVRational timeBase, int64_t streamStart) {
  placement_ = std::move(placement);
  timeBase_ = timeBase;
  streamStart_ = streamStart;
}

void SoundTiming::Restart() {
  matroskaStarts_.clear();
  if (placement_.matroska) placement_.matroska->Restart();
  timeOffset_ = 0;
  skippedEnd_ = AV_NOPTS_VALUE;
}

bool SoundTiming::LearnStart(const AVFrame& block) {
  const int64_t stamp = block.pts != AV_NOPTS_VALUE ? block.pts : block.best_effort_timestamp;
  if (!AwaitsStart() || stamp == AV_NOPTS_VALUE || block.sample_rate <= 0) return false;
  const Time at = TimestampTo100ns(stamp, timeBase_);
  std::optional<BlockGrid>& grid = placement_.grid;
  if (grid && grid->awaitsStart && grid->LearnFrom(at, block.nb_samples, block.sample_rate)) grid->awaitsStart = false;
  std::optional<StampShift>& shift = placement_.shift;
  if (shift && !shift->Learnt()) shift->LearnFrom(at, block.nb_samples, block.sample_rate);
  return !AwaitsStart();
}

void SoundTiming::EndStart() {
  std::optional<BlockGrid>& grid = placement_.grid;
  if (grid && std::exchange(grid->awaitsStart, false)) grid->LearnEnd();
  std::optional<StampShift>& shift = placement_.shift;
  if (shift && !shift->Learnt()) shift->LearnEnd();
}

const AVPacket& SoundTiming::Prepare(const AVPacket& packet, int32_t index, bool discontinuity,
                                     const AVCodecContext& decoder, Prepared& prepared) {
  // The first block of a new stretch may lie where only the samples of the packets before it tell.
  if (discontinuity) placement_.Count(packet, timeBase_, abort_);
  // The decoder was opened anew for the seek; the stamps of a frame that the seek cut are mended, and so is a group
  // of samples that the packet before began.
  prepared.whole = placement_.counts && index == 0 ? placement_.counts->WithoutCutGroup(packet) : nullptr;
  prepared.view = prepared.whole ? *prepared.whole : packet;  // shares the data, of which the decoder takes a reference
  AVPacket& moved = prepared.view;
  const int64_t shift = cutFrame_.ShiftOf(packet);
  moved.pts -= moved.pts != AV_NOPTS_VALUE ? shift : 0;
  moved.dts -= moved.dts != AV_NOPTS_VALUE ? shift : 0;
  // The first block after a seek may go where the counts of the blocks before it put it. A decoder on frame threads
  // gives it only some packets later, so the place of each packet is kept until it comes.
  if (placement_.matroska && discontinuity && moved.pts != AV_NOPTS_VALUE) {
    const Time stamp = TimestampTo100ns(moved.pts, timeBase_);
    if (const std::optional<Time> place = placement_.CountedStart(stamp, moved.pos, abort_)) {
      if (matroskaStarts_.size() >= kMostMatroskaStarts) matroskaStarts_.pop_front();
      matroskaStarts_.emplace_back(stamp, *place);
    }
  }
  return index == 0 ? WithoutStartSkip(moved, decoder, streamStart_, prepared.copy) : moved;
}

HRESULT SoundTiming::TimeBlock(const AVFrame& frame, const Seek& seek, FrameTimeRecord& time, int32_t& samples,
                               const std::function<bool(const Start&)>& late,
                               const std::function<bool(FrameTimeRecord&)>& takeDiscontinuity) {
  const int rate = frame.sample_rate;
  if (rate <= 0) return S_FALSE;
  const int64_t duration = Time100nsToTimeBase(int64_t{frame.nb_samples} * kSecond / rate, timeBase_);
  longestBlock_ = std::max(longestBlock_, int64_t{frame.nb_samples} * kSecond / rate);
  int64_t at = frame.best_effort_timestamp;
  if (at != AV_NOPTS_VALUE) at += timeOffset_;
  // The blocks after the first of a packet come without a stamp: after one passed over on the way to the target, they
  // follow on from it.
  if (at == AV_NOPTS_VALUE) at = skippedEnd_;
  skippedEnd_ = AV_NOPTS_VALUE;

  // Beside pictures, the sound from a while before the target stays: the picture that shows at the target starts
  // before it, and its sound goes with it; what lies before that picture the packer leaves out by its time.
  const int64_t before = Time100nsToTimeBase(seek.keptBefore, timeBase_);
  if (seek.target >= 0 && at != AV_NOPTS_VALUE && at + duration <= seek.target - before) {
    if (!seek.retimed) {
      skippedEnd_ = at + duration;
      return S_FALSE;
    }
    timeOffset_ = seek.target - at;
    at = seek.target;
  }

  const bool judged = seek.target >= 0 && at != AV_NOPTS_VALUE;
  const bool discontinuity = takeDiscontinuity(time);
  // The first block of a new stretch goes where decoding from the start puts it, unless it was moved onto the target.
  const bool placed = discontinuity && at != AV_NOPTS_VALUE && timeOffset_ == 0 &&
                      (placement_.grid || placement_.runs || placement_.counts);
  if (at == AV_NOPTS_VALUE) at = discontinuity ? std::max<int64_t>(seek.target, 0) : lastTime_;
  if (at == AV_NOPTS_VALUE) at = 0;
  lastTime_ = at + duration;

  // The blocks after it join up, as they do from the start, unless their stamps put them elsewhere.
  const double exactDuration = static_cast<double>(frame.nb_samples) * kSecond / rate;
  const Time own = TimestampTo100ns(at, timeBase_);
  // Stamps that a muxer shifted from the samples that decoding from the start joins up; not those moved onto a target.
  const Time stamp = timeOffset_ == 0 ? placement_.Shifted(own, 0) : own;
  SoundPlacement::First first{.at = stamp, .exact = false};
  if (placed) {
    const auto matroskaStart = std::ranges::find_if(
        matroskaStarts_, [&](const std::pair<Time, Time>& each) { return std::abs(own - each.first) < kMillisecond; });
    const bool counted = matroskaStart != matroskaStarts_.end();
    first = placement_.PlaceFirst(own, 0, exactDuration, counted ? std::optional(matroskaStart->second) : std::nullopt);
  }
  if (discontinuity) matroskaStarts_.clear();
  // Whether the block came in time for the seek's target is judged by where it lies, where counts placed it: the sound
  // of DV frames, stamped by its frame, lies where the counts of the frames before it end, which may be after its
  // stamp. A sample's length covers the rounding of that place and of the pictures' stamps.
  if (judged) {
    const Start placedStart = first.exact ? Start{.at = first.at, .within = kSecond / rate + 1}
                                          : Start{.at = own, .told = placement_.StampsTellStart()};
    if (late(placedStart)) return kErrSeeking;
  }
  double start = static_cast<double>(first.at);
  if (!discontinuity && soundEnd_ && placement_.Joins(start - *soundEnd_, exactDuration)) start = *soundEnd_;
  // A run of blocks that starts over the end of this one plays from its own stamp on, as it does from the start: this
  // block is heard only up to there.
  samples = frame.nb_samples;
  if (const std::optional<Time> overlap = placement_.runs ? placement_.runs->NextOverlap(stamp, 0) : std::nullopt) {
    const int64_t heard = std::llround((static_cast<double>(*overlap) - start) * rate / kSecond);
    if (heard > 0 && heard < samples) samples = static_cast<int32_t>(heard);
  }
  soundEnd_ = start + static_cast<double>(samples) * kSecond / rate;

  time.start = std::llround(start) - seek.origin;
  time.stop = time.start + int64_t{samples} * kSecond / rate;
  return S_OK;
}

}  // namespace drevo
