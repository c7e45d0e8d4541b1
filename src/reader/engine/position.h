// Which frame a request means, given where play stands.
#pragma once

#include <functional>
#include <optional>

#include "reader/tracks/frame_grid.h"

namespace drevo {

enum class Direction { kForward, kReverse };

/// The record of an engine that has delivered nothing.
inline constexpr FrameTimeRecord kNoFrameRecord = {.start = -1, .stop = -1, .timecode = {.frameIndex = -1}};

/// Where play stands.
struct PlayState {
  /// Of the frame delivered last. One whose stop is its start was fetched by the open and is still to be delivered.
  FrameTimeRecord last = kNoFrameRecord;
  Direction direction = Direction::kForward;

  bool HasPosition() const { return last.stop >= 0; }
  bool IsLastDelivered() const { return last.stop > last.start; }
};

/// What the options make of the source. The in and out points bound play: the frames that show at them are the last
/// in either direction. Frames beyond them can still be asked for by their positions.
struct PlayRange {
  bool loop = false;
  /// Asked for only when needed, as each asks the source for its length.
  std::function<Time()> inPoint;
  /// Nothing when the options set none.
  std::function<std::optional<Time>()> outPoint;
  std::function<Time()> length;

  /// Where play begins, and begins again in a loop.
  Time Start(Direction direction) const {
    return direction == Direction::kForward ? inPoint() : outPoint().value_or(length());
  }
  /// Whether `frame` shows at the point where play in `direction` ends, so that none follows it.
  bool EndsAt(const FrameTimeRecord& frame, Direction direction) const;
};

struct ResolvedPosition {
  Time time = 0;
  /// It is the neighbour of the frame delivered last, which a cache or decoder that stands there has at hand.
  bool isNeighbour = false;
  /// Play has come to its end: the frame delivered last, again.
  bool isRepeat = false;

  friend bool operator==(const ResolvedPosition&, const ResolvedPosition&) = default;
};

/// `time` is a position, or -N for the N-th frame from the last one in `direction`.
ResolvedPosition ResolvePosition(Time time, Direction direction, const PlayState& state, const FrameGrid& grid,
                                 const PlayRange& range);

}  // namespace drevo
