// Time-stamp repair: gives the pictures of a video track their places on a time line that starts at 0 and has no holes.
#pragma once

#include <optional>

#include "reader/tracks/frame_grid.h"

namespace drevo {

/// What the stamps of a source can be trusted for.
struct StampTraits {
  FrameGrid grid;
  Time tick = 0;            ///< The unit of the stream's time base.
  Time sourceDuration = 0;  ///< 0 when it is not known.
  bool mayJump = false;     ///< The container allows its stamps to jump.
  bool isNetwork = false;
};

struct Placement {
  Time start = 0;
  Time stop = 0;
  bool discontinuity = false;

  friend bool operator==(const Placement&, const Placement&) = default;
};

class VideoTimeline {
 public:
  VideoTimeline() = default;
  explicit VideoTimeline(const StampTraits& traits) : traits_(traits) {}

  /// The source has been sent to a key frame before `target`.
  void Restart(Time target);

  /// Places the next picture, given the stamp and duration that its decoder reports. A picture starts at its own stamp;
  /// its stop is where its duration ends, until the track learns where the next picture starts. While `searching` for a
  /// position, a stamp that does not follow the picture before is believed; in play, the picture is joined on to it.
  Placement Place(Time stamp, Time duration, bool searching);
  /// Where Place would put the next picture, which is not placed. Only after a picture has been placed since the
  /// Restart.
  Placement Follow(Time stamp, Time duration, bool searching) const;

  /// Where a picture of this stamp starts, in play; only after a picture has been placed since the Restart.
  Time StartOf(Time stamp) const { return Span(stamp + correction_, 0).start; }
  /// Where the first picture after the Restart starts, stamped `stamp`, as Place will put it; nothing without a stamp.
  std::optional<Time> FirstStartOf(Time stamp) const;

  /// False once the source has turned out to stamp nothing: its pictures can only be counted from the start.
  bool HasStamps() const { return hasStamps_; }
  /// Where the next picture will start; nothing before the first.
  std::optional<Time> NextTime() const { return next_; }
  /// What is added to the source's stamps at present; audio follows it.
  Time Correction() const { return correction_; }
  Time StampSlack() const { return StampSlackOf(traits_.tick); }
  /// The part of it that puts the first picture of the source at 0.
  Time Origin() const { return origin_.value_or(0); }

 private:
  Time RepairDuration(Time duration) const;
  Time FirstStart(Time stamp);
  /// What is added to `stamp`, of the first picture, for it to start where it belongs.
  Time FirstCorrection(Time stamp) const;
  bool IsAstray(Time start) const;
  Placement Span(Time start, Time duration) const;

  StampTraits traits_;
  Time target_ = 0;
  std::optional<Time> next_;
  Time previous_ = 0;  ///< The start of the picture placed last.
  std::optional<Time> origin_;
  Time correction_ = 0;
  bool hasStamps_ = true;
};

}  // namespace drevo
