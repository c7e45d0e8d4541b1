#include "reader/engine/position.h"

#include <cstdlib>

namespace drevo {
namespace {

ResolvedPosition At(Time time, const FrameGrid& grid) { return {grid.Snap(std::max<Time>(time, 0))}; }

ResolvedPosition Neighbour(Direction direction, const FrameTimeRecord& last, const FrameGrid& grid) {
  return {direction == Direction::kForward ? last.stop : grid.Before(last), true};
}

ResolvedPosition ResolveAbsolute(Time time, Direction direction, const PlayState& state, const FrameGrid& grid) {
  if (state.IsLastDelivered()) {
    const FrameTimeRecord& last = state.last;
    const Time neighbourStart = direction == Direction::kForward ? last.stop : last.start - grid.Frames(1);
    const Time start = grid.exactPositions ? time : grid.Frames(grid.TimeToFrameIndex(time));
    const Time tolerance = grid.exactPositions ? 1 : kStampSlack;
    if (std::abs(start - neighbourStart) < tolerance) return Neighbour(direction, last, grid);
  }
  return At(time, grid);
}

}  // namespace

ResolvedPosition ResolvePosition(Time time, Direction direction, const PlayState& state, const FrameGrid& grid,
                                 const PlayRange& range) {
  if (time >= 0) return ResolveAbsolute(time, direction, state, grid);

  const FrameTimeRecord& last = state.last;
  const bool atEnd = state.IsLastDelivered() && (last.flags & kFrameLast) && direction == state.direction;
  if (!state.HasPosition() || (atEnd && range.loop)) return At(range.Start(direction), grid);

  const int64_t beyondNext = -(time + 1);
  const bool forward = direction == Direction::kForward;
  if (beyondNext > 0) {
    const Time next = forward ? last.stop : last.start - grid.Frames(1);
    return At(forward ? next + grid.Frames(beyondNext) : next - grid.Frames(beyondNext), grid);
  }
  return state.IsLastDelivered() ? Neighbour(direction, last, grid) : ResolvedPosition{last.start};
}

}  // namespace drevo
