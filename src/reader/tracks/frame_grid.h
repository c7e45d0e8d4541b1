// The regular time line of a source: which frame shows at a time, and at which time to ask for a frame.
#pragma once

#include <algorithm>

#include "drevo/records.h"

namespace drevo {

/// Containers round their stamps, so a frame counts from this long before its start, at most.
inline constexpr Time kStampSlack = kMillisecond;
/// A time asked for in seconds is rounded to the unit, and so is the grid of the rate.
inline constexpr Time kLeastStampSlack = 10;

/// How long before its start a picture whose stamps tick by `tick` counts: a stamp lies within a tick of its picture's
/// start, and one of a fine time base is no later than the start, so that a frame asked for just before it is another.
constexpr Time StampSlackOf(Time tick) { return std::clamp(tick, kLeastStampSlack, kStampSlack); }

/// A time within the picture that shows just before `time`, which need not last a frame of the rate: a stamp's slack
/// and a unit before it, and never before 0.
constexpr Time JustBefore(Time time) { return std::max<Time>(time - kStampSlack - 1, 0); }

/// Whether the frame from `start` to `stop` has given way to the next at `time`.
constexpr bool IsOverAt(Time start, Time stop, Time time, Time slack = kStampSlack) {
  return stop - std::min(slack, (stop - start) / 4) <= time;
}
constexpr bool IsOverAt(const FrameTimeRecord& frame, Time time, Time slack = kStampSlack) {
  return IsOverAt(frame.start, frame.stop, time, slack);
}

/// Where a seek finds the frame `frames` frames of `duration` (100 ns) after `time`, before it for a negative count:
/// a stamp's slack after that time, as a frame counts from that long before its start, and never before 0. Counted to
/// the unit, the time would lie a unit or two before a frame of a rate whose frames are no whole number of units
/// (29.97's), and so would a length rounded down (FFmpeg's, to the microsecond): a seek that goes down to a tick of the
/// stamps finds it in the tick of the frame before where they tick by the frame (AVI, MXF).
Time FramesOn(Time time, int64_t frames, double duration);

struct FrameGrid {
  double duration = 0;  ///< Of a frame or, without video, of a block of audio; in 100 ns.
  bool hasVideo = false;
  bool exactPositions = false;  ///< Blocks of audio start where they are asked for.
  Time slack = kStampSlack;     ///< How long before its start a frame counts.

  int64_t TimeToFrameIndex(Time time) const;
  /// Where frame `index` of the grid begins. A picture is asked for there too: the one that shows then is the frame,
  /// whether or not it starts on the grid.
  Time FrameIndexToTime(int64_t index) const { return index < 1 ? 0 : Frames(index); }
  /// The position that stands for all times of the same frame. Pictures need none: each shows over an interval of its
  /// own, which need not keep to the grid, so a time is looked up as it stands.
  Time Snap(Time time) const { return exactPositions || hasVideo ? time : FrameIndexToTime(TimeToFrameIndex(time)); }

  /// How long `count` frames last.
  Time Frames(int64_t count) const;
  /// The start of a frame when `time` is within `rounding` of it, else `time`: undoes the rounding of coarse time
  /// bases. A stamp can be no further from its true time than a tick of its time base, which finer ones make the limit.
  Time Align(Time time, Time rounding = kCoarseRounding) const;

  /// The same for the stamp of a picture whose stamps tick by `tick`: such a stamp is less than a tick from where the
  /// picture starts, however its writer rounded it, and one of a fine time base moved onto the grid would start early
  /// or late, so that an index would give the one before.
  Time AlignStamp(Time time, Time tick) const {
    return Align(time, tick > 1 ? std::min(tick - 1, kCoarseRounding) : kCoarseRounding);
  }

  static constexpr Time kCoarseRounding = 2 * kMillisecond;
  /// The position of the frame before `frame`, however long either is; 0 at the start.
  Time Before(const FrameTimeRecord& frame) const;
};

}  // namespace drevo
