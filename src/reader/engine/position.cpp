#include "reader/engine/position.h"

#include <cstdlib>

#include "core/time/seconds.h"

namespace drevo {
namespace {

ResolvedPosition At(Time time, const FrameGrid& grid) { return {grid.Snap(std::max<Time>(time, 0))}; }

bool Shows(const FrameTimeRecord& frame, Time time, Time slack = kStampSlack) {
  return frame.start <= time + slack && !IsOverAt(frame, time, slack);
}

/// A step of several frames that would pass over the point where play ends lands on it instead.
Time StopAtBound(Time target, Direction direction, const FrameTimeRecord& last, const PlayRange& range) {
  if (direction == Direction::kForward) {
    const std::optional<Time> out = range.outPoint();
    return out && !IsOverAt(last, *out) && target > *out ? *out : target;
  }
  const Time in = range.inPoint();
  return in > 0 && last.start > in + kStampSlack && target < in ? in : target;
}

ResolvedPosition Neighbour(Direction direction, const FrameTimeRecord& last, const FrameGrid& grid) {
  return {direction == Direction::kForward ? last.stop : grid.Before(last), true};
}

ResolvedPosition ResolveAbsolute(Time time, Direction direction, const PlayState& state, const FrameGrid& grid) {
  if (state.IsLastDelivered()) {
    const FrameTimeRecord& last = state.last;
    const bool forward = direction == Direction::kForward;
    if (grid.exactPositions) {
      const Time neighbourStart = forward ? last.stop : last.start - grid.Frames(1);
      if (std::abs(time - neighbourStart) < 1) return Neighbour(direction, last, grid);
    } else {
      // The neighbour's own interval is not known yet, so a time within a slot of its start counts as asking for it.
      // The time goes with the request: a neighbour that turns out not to show then is not the frame.
      const Time from = forward ? last.stop : last.start - grid.Frames(1);
      if (from - grid.slack <= time && time < from + grid.Frames(1) - grid.slack) {
        const Time asked = forward ? std::max(time, last.stop) : std::min(time, grid.Before(last));
        return {grid.hasVideo ? asked : Neighbour(direction, last, grid).time, true};
      }
    }
  }
  return At(time, grid);
}

}  // namespace

bool PlayRange::EndsAt(const FrameTimeRecord& frame, Direction direction) const {
  if (direction == Direction::kReverse) {
    const Time in = inPoint();
    // The time line starts with the first frame; pictures off the grid may share the first frame's index.
    return frame.start < kStampSlack || (in > 0 && Shows(frame, in));
  }
  const std::optional<Time> out = outPoint();
  return out && Shows(frame, *out);
}

ResolvedPosition ResolvePosition(Time time, Direction direction, const PlayState& state, const FrameGrid& grid,
                                 const PlayRange& range) {
  // The farthest time stands for the end, which the out point may move.
  if (time >= kFarthestTime) time = range.outPoint().value_or(time);
  if (time >= 0) return ResolveAbsolute(time, direction, state, grid);

  const FrameTimeRecord& last = state.last;
  const bool atEnd = state.IsLastDelivered() && (last.flags & kFrameLast) && direction == state.direction;
  if (!state.HasPosition() || (atEnd && range.loop)) return At(range.Start(direction), grid);
  if (atEnd && range.EndsAt(last, direction)) return {last.start, false, true};

  const int64_t beyondNext = -(time + 1);
  const bool forward = direction == Direction::kForward;
  if (beyondNext > 0) {
    const Time next = forward ? last.stop : last.start - grid.Frames(1);
    const Time target = forward ? next + grid.Frames(beyondNext) : next - grid.Frames(beyondNext);
    return At(StopAtBound(target, direction, last, range), grid);
  }
  return state.IsLastDelivered() ? Neighbour(direction, last, grid) : ResolvedPosition{last.start};
}

}  // namespace drevo
