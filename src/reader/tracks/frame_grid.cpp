/*
 * Turns frame counts into times and back by one multiplication or division with the fractional
 * frame length, so that rounding does not add up over many frames.
 */
#include "reader/tracks/frame_grid.h"

#include <cmath>

#include "core/time/seconds.h"

namespace drevo {

Time FramesOn(Time time, int64_t frames, double duration) {
  const double at = static_cast<double>(time) + static_cast<double>(frames) * duration;
  return at <= 0 ? 0 : std::llround(at) + kStampSlack;
}

int64_t FrameGrid::TimeToFrameIndex(Time time) const {
  // Where frames do not start on whole units, their starts have been rounded, perhaps down.
  const bool fractional = duration - std::floor(duration) >= 0.01;
  // Audio blocks of 232199.55 units put block 2 at 464399, which divides to 1.9999996; the added
  // unit makes it 2.
  const Time slack = !fractional ? 0 : hasVideo ? kStampSlack : 1;
  return static_cast<int64_t>(static_cast<double>(time + slack) / duration);
}

Time FrameGrid::Frames(int64_t count) const { return RoundToTime(static_cast<double>(count) * duration); }

Time FrameGrid::Align(Time time, Time rounding) const {
  const Time nearest = Frames(std::llround(static_cast<double>(time) / duration));
  return std::abs(time - nearest) <= rounding ? nearest : time;
}

Time FrameGrid::Before(const FrameTimeRecord& frame) const {
  // The extra unit steps out of the span before its start in which this frame already counts.
  if (hasVideo) return std::max<Time>(frame.start - slack - 1, 0);
  const Time start = std::max<Time>(frame.start - Frames(1), 0);
  return exactPositions ? start : Align(start);
}

}  // namespace drevo
