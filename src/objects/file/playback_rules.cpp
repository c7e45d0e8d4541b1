/*
 * Turns a play rate and the host's options into a step, and fits picture times to slots of the
 * source's frame rate. The functions keep no state: the playback thread chooses a step, fetches a
 * picture and then has its record moved to a slot, or past the end.
 */
#include "objects/file/playback_rules.h"

#include <algorithm>
#include <cmath>

#include "core/time/seconds.h"
#include "media/format/frame_duration.h"
#include "props/props.h"

namespace drevo {
namespace {

constexpr double kDurationWithoutRate = 333666.666;

}  // namespace

StepOptions StepOptions::From(const XMLNodePtr& options) {
  constexpr StepOptions kDefaults;
  return {Get(options, u"file.max_forward_rate", kDefaults.maxForwardRate),
          Get(options, u"file.max_reverse_rate", kDefaults.maxReverseRate), Get(options, u"forward.direct", false),
          Get(options, u"reverse.direct", false)};
}

std::u16string PlaybackStep::Hints() const {
  return std::u16string(reverse ? u"reverse=true " : u"") + (direct ? u"direct=true " : u"");
}

// Halves round away from zero, so 2.5 gives 3, while 0 and 0.3 give 1.
int64_t StepFrames(double rate) { return std::max<int64_t>(std::llround(std::abs(rate)), 1); }

PlaybackStep ChooseStep(double rate, const StepOptions& options) {
  const auto step = static_cast<double>(StepFrames(rate));
  if (rate < 0) {
    const bool outruns = -rate > std::max(options.maxReverseRate, 1.0);
    return {step, true, outruns || options.reverseDirect};
  }
  // With the default limit of 4, rate 4 still steps by one frame, but 4.5 steps by 5. A limit
  // below 1 counts as 1, so normal speed never skips.
  if (rate > std::max(options.maxForwardRate, 1.0)) return {step, false, true};
  return {1, false, rate > 0 && options.forwardDirect};
}

OutPointMode ReadOutPointMode(const XMLNodePtr& options) {
  // The order must match OutPointMode, as the index found is cast to it.
  constexpr std::u16string_view kNames[] = {u"", kOutPointModeNames[0], kOutPointModeNames[1]};
  return static_cast<OutPointMode>(GetAttrEnum(options, kOutPointModeOption, kNames).value_or(0));
}

FrameTimeRecord HeldRecord(const FrameTimeRecord& previous) {
  FrameTimeRecord record = previous;
  record.start = previous.stop;
  // A picture at 1000 to 1400 is held at 1400 to 1800, then 1800 to 2200.
  record.stop = previous.stop + (previous.stop - previous.start);
  record.flags = kFrameDiscontinuity | kFrameLast | kFramePaused;
  return record;
}

FrameTimeRecord RecordAtPosition(FrameTimeRecord record, Time position, const VideoFormatDesc& video) {
  const SlotGrid grid = SlotGrid::Of(video);
  const int64_t slot = grid.SlotAt(position);
  record.start = grid.Start(slot);
  // Taken from the next slot's start, not by adding a duration, so rounding leaves no gap between
  // slots.
  record.stop = grid.Start(slot + 1);
  record.flags |= kFrameDiscontinuity | kFramePaused;
  return record;
}

SlotGrid SlotGrid::Of(const VideoFormatDesc& video) { return {GetFrameDuration(video, false, kDurationWithoutRate)}; }

int64_t SlotGrid::SlotAt(Time time) const {
  // With slots of 400000, time 395000 becomes 405000 and lies in slot 1.
  return static_cast<int64_t>(std::floor(static_cast<double>(time + kMillisecond) / duration));
}

FrameTimeRecord RecordAtSlot(FrameTimeRecord record, int64_t slot, const SlotGrid& grid) {
  const Time start = grid.Start(slot);
  const Time stop = grid.Start(slot + 1);
  const bool ownStart = std::abs(record.start - start) <= kMillisecond;
  if (ownStart && std::abs(record.stop - stop) <= kMillisecond) return record;
  if (!ownStart) record.flags &= ~kFrameDiscontinuity;
  record.start = start;
  record.stop = stop;
  // A picture repeated in slots 5 and 6 thus gets a different index in each.
  record.timecode.frameIndex = static_cast<int32_t>(slot);
  return record;
}

}  // namespace drevo
