#include "reader/tracks/video_timeline.h"

#include <algorithm>
#include <cstdlib>

#include "reader/tracks/track.h"

namespace drevo {
namespace {

constexpr Time kLongestDuration = 5 * kSecond;
/// Up to this long, a hole in the stamps is one in the pictures, and the picture before it shows across it. Longer, the
/// stamps are taken to have jumped.
constexpr Time kLongestHole = 7 * kSecond;
/// From a network, stamps that jump by more than this mean that something was lost.
constexpr Time kNetworkJump = 80 * kMillisecond;

}  // namespace

void VideoTimeline::Restart(Time target) {
  target_ = target;
  next_.reset();
  correction_ = Origin();
}

Placement VideoTimeline::Place(Time stamp, Time duration, bool searching) {
  const Placement placed =
      next_ ? Follow(stamp, duration, searching) : Span(FirstStart(stamp), RepairDuration(duration));
  previous_ = placed.start;
  next_ = placed.stop;
  return placed;
}

Placement VideoTimeline::Follow(Time stamp, Time duration, bool searching) const {
  duration = RepairDuration(duration);
  const Placement own = Span(IsValidStamp(stamp) ? stamp + correction_ : *next_, duration);
  // A picture starts at its own stamp, early or late: durations that containers give are often one slot whatever the
  // picture's true length. Only a stamp that does not come after the picture before, or jumps far, is not believed.
  const bool inOrder = own.start > previous_ && own.start - *next_ < kLongestHole;
  if (traits_.isNetwork && std::abs(own.start - *next_) > kNetworkJump) return {own.start, own.stop, true};
  return inOrder || searching ? own : Span(*next_, duration);
}

Time VideoTimeline::RepairDuration(Time duration) const {
  const Time frame = traits_.grid.Frames(1);
  const bool rounded = std::abs(duration - frame) < traits_.tick;
  return rounded || duration <= (frame + 1) / 2 || duration > kLongestDuration ? frame : duration;
}

Time VideoTimeline::FirstStart(Time stamp) {
  const FrameGrid& grid = traits_.grid;
  const Time nominal = grid.Frames(grid.TimeToFrameIndex(target_));
  const bool atStart = target_ <= grid.Frames(1) / 2;
  if (!IsValidStamp(stamp)) {
    if (atStart && !origin_) hasStamps_ = false;
    return hasStamps_ ? nominal : 0;
  }

  correction_ = FirstCorrection(stamp);
  if (atStart && !origin_) origin_ = correction_;
  return stamp + correction_;
}

Time VideoTimeline::FirstCorrection(Time stamp) const {
  const FrameGrid& grid = traits_.grid;
  const Time nominal = grid.Frames(grid.TimeToFrameIndex(target_));
  const Time start = stamp + correction_;
  const bool atStart = target_ <= grid.Frames(1) / 2;
  const bool moved = atStart ? start > 0 : IsAstray(start);
  return moved ? correction_ + nominal - start : correction_;
}

std::optional<Time> VideoTimeline::FirstStartOf(Time stamp) const {
  if (!IsValidStamp(stamp)) return std::nullopt;
  return Span(stamp + FirstCorrection(stamp), 0).start;
}

bool VideoTimeline::IsAstray(Time start) const {
  if (!traits_.mayJump) return false;
  const bool comparable = target_ < start || target_ <= traits_.sourceDuration;
  return comparable && std::abs(start - target_) >= 200'000 * kSecond;
}

Placement VideoTimeline::Span(Time start, Time duration) const {
  start = traits_.grid.AlignStamp(start, traits_.tick);
  return {start, std::max(traits_.grid.AlignStamp(start + duration, traits_.tick), start + 1)};
}

}  // namespace drevo
