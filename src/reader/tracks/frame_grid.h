// The regular time line of a source: which frame shows at a time, and at which time to ask for a frame.
#pragma once

#include <algorithm>

#include "drevo/records.h"

namespace drevo {

/// Containers round their stamps, so a frame counts from this long before its start.
inline constexpr Time kStampSlack = kMillisecond;

/// Whether the frame from `start` to `stop` has given way to the next at `time`.
constexpr bool IsOverAt(Time start, Time stop, Time time) {
  return stop - std::min(kStampSlack, (stop - start) / 4) <= time;
}
constexpr bool IsOverAt(const FrameTimeRecord& frame, Time time) { return IsOverAt(frame.start, frame.stop, time); }

struct FrameGrid {
  double duration = 0;  ///< Of a frame or, without video, of a block of audio; in 100 ns.
  bool hasVideo = false;
  bool exactPositions = false;  ///< Blocks of audio start where they are asked for.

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

  static constexpr Time kCoarseRounding = 2 * kMillisecond;
  /// The position of the frame before `frame`, however long either is; 0 at the start.
  Time Before(const FrameTimeRecord& frame) const;
};

}  // namespace drevo
