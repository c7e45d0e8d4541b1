// Whether a seek or a step landed later than the frame it was for, and how far back a search then goes again. Whether
// it did is one rule for both modes; how far back, one policy in each mode, and this is the home of both: the reader's
// assembler doubles its step back from a first one; the older mode's streams make a seek again from further back within
// its request, and its rate control widens the margin of reverse play's steps. The callers keep the state; these only
// decide.
#pragma once

#include <algorithm>
#include <optional>

#include "drevo/records.h"

namespace drevo {

/// How much later than `target` a landing's first picture starts, at `start`, where that is more than `slack` (how
/// long before its start a picture counts, by the ticks of its stamps); nothing where it starts in time. Pictures
/// decoded from a key picture show from its start on, and those of an open group that show before it lean on the group
/// before: so the key picture that a landing's first packets begin with tells this before anything is decoded, as the
/// first picture decoded tells it after. Both modes judge each landing so, before and after decoding.
constexpr std::optional<Time> LateStart(Time start, Time target, Time slack) {
  return start - target > slack ? std::optional(start - target) : std::nullopt;
}

/// The reader: how far back the next try goes, where the one that went `back` from its position was not far enough:
/// `first`, and then twice as far as the try before. Every search backwards of its assembler, each with its own first
/// step.
constexpr Time StepBackAfter(Time back, Time first) { return std::max(2 * back, first); }

/// What a seek of the older mode found too late for its target.
enum class LateLanding {
  /// Its first picture starts after the target, or it found none.
  kPicture,
  /// Its sound starts after the picture that shows at the target, or after what lies before that picture in the file.
  kSound,
};

/// Beyond what it came late, each seek made again goes back this much further.
inline constexpr Time kSeekAgainBeyond = kSecond;

/// The older mode's streams: whether a seek that found `what` too late is made again from further back, where
/// `backingOff` tells that one of its request already was. A late picture goes back as often as it lands late, until
/// the seek begins at the start; sound, once a request: the seek that stepped back keeps however much it finds.
constexpr bool MaySeekAgainFor(LateLanding what, bool backingOff) {
  return what == LateLanding::kPicture || !backingOff;
}

/// The older mode's streams: the extra margin, 100 ns before the margin asked for, of a seek made again that found
/// `what` `late` (100 ns), where the try before went `extra` further back (a negative one, of a seek made again
/// because it landed too early, counts as none). Sound lies before its picture by no more than it came late, so its
/// seek goes back by that and `kSeekAgainBeyond`. A picture that lands late tells only that the key picture lies
/// further back, by how much no one knows: its seek goes back more than twice as far as the try before, so that few
/// reach even the start of a long file.
constexpr Time SeekAgainMargin(LateLanding what, Time extra, Time late) {
  const Time before = std::max<Time>(extra, 0);
  return before + late + kSeekAgainBeyond + (what == LateLanding::kPicture ? before : 0);
}

/// The older mode's rate control: the margin of reverse play's steps, seconds before the frame that a step asks for,
/// as its options `rev_preroll.min` and `rev_preroll.max` count it.
struct ReverseMargin {
  /// The margin of a step that landed at or after the frame passed last goes from this, the first time...
  static constexpr double kFirst = 0.1;
  /// ... up by this each time, as long as it is no wider than `rev_preroll.max`...
  static constexpr double kGrowth = 0.2;
  /// ... beyond which the step itself goes a frame further each time, from this margin, and the margin kept for the
  /// steps after it narrows by `kWideStepShrink`.
  static constexpr double kWideStep = 0.05;
  static constexpr double kWideStepShrink = 0.04;
  /// A step that landed before the frame passed last narrows it by this, down to `rev_preroll.min`.
  static constexpr double kShrink = 0.033;

  /// What the next step does after one that landed late.
  struct Retry {
    double margin = 0;   ///< That step's margin.
    double kept = 0;     ///< The margin kept for the steps after it.
    bool wider = false;  ///< The step goes a frame further than the one before.
  };

  /// After a step with the margin `kept` (0 before any landed late) that landed at or after the frame passed last.
  static constexpr Retry AfterLate(double kept, double most) {
    const double from = kept == 0 ? kFirst : kept;
    if (from <= most) return {.margin = from + kGrowth, .kept = from + kGrowth};
    return {.margin = kWideStep, .kept = from - kWideStepShrink, .wider = true};
  }
  /// After a step with the margin `kept` that landed before the frame passed last.
  static constexpr double AfterInTime(double kept, double least) { return kept > least ? kept - kShrink : kept; }
};

}  // namespace drevo
