// The decisions of playback: which frame to ask for at a rate, and what the receiver sees at the out point.
#pragma once

#include <cmath>
#include <optional>
#include <string>

#include "drevo/records.h"
#include "props/xml_node.h"

namespace drevo {

struct StepOptions {
  double maxForwardRate = 4;  ///< Up to this rate every frame is delivered.
  double maxReverseRate = 2;  ///< Up to this rate frames are decoded ahead.
  bool forwardDirect = false;
  bool reverseDirect = false;

  static StepOptions From(const XMLNodePtr& options);
};

/// The way from one pushed frame to the next.
struct PlaybackStep {
  double frames = 1;  ///< A whole number, at least 1.
  bool reverse = false;
  bool direct = false;  ///< Decoding ahead would be wasted.

  /// The hints of the frame request.
  std::u16string Hints() const;
  /// Whether the frame reached does not follow on from the one before: a step passes over frames. One frame back
  /// follows on, in the direction of play.
  bool Jumps() const { return frames >= 2; }
};

/// The frames that one step of play at `rate` goes, where the rate is the step: the nearest whole number, at least 1.
/// Both modes step so.
int64_t StepFrames(double rate);

PlaybackStep ChooseStep(double rate, const StepOptions& options);

/// The option "out_point.mode". Only the option "loop" makes a source loop, so its value "loop" holds like no value.
enum class OutPointMode { kHold, kWait, kEndOfStream };

inline constexpr std::u16string_view kOutPointModeOption = u"out_point.mode";
/// The names of the modes after the first, which is no value.
inline constexpr std::u16string_view kOutPointModeNames[] = {u"wait", u"eof"};

OutPointMode ReadOutPointMode(const XMLNodePtr& options);

/// The record of the last picture, shown once more after the frame with the record `previous`.
FrameTimeRecord HeldRecord(const FrameTimeRecord& previous);

/// The record of the last picture, moved to the frame slot of a `position` beyond the end.
FrameTimeRecord RecordAtPosition(FrameTimeRecord record, Time position, const VideoFormatDesc& video);

/// The grid of the rate that a source publishes. Play pushes a frame to each of its slots: the picture that shows then,
/// which on a time line of pictures off the grid may show in several slots, or in none.
struct SlotGrid {
  double duration = 0;  ///< Of a slot, in 100 ns.

  static SlotGrid Of(const VideoFormatDesc& video);
  Time Start(int64_t slot) const { return std::llround(static_cast<double>(slot) * duration); }
  /// The slot that `time` lies in; a millisecond early counts, as stamps are rounded.
  int64_t SlotAt(Time time) const;
};

/// The record of a picture pushed to `slot`: its own where it fills the slot, else the slot's times with the picture's
/// timecode. A picture shown again in a later slot follows on from the one before.
FrameTimeRecord RecordAtSlot(FrameTimeRecord record, int64_t slot, const SlotGrid& grid);

}  // namespace drevo
