// Which pictures of a long group a decoder may leave out: those that no time asked for shows, on the way to one
// position or to each frame of play at a rate that steps over frames.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "decoders/step_grid.h"

namespace drevo {

/// Times are starts as the decoder gives them, in 100 ns. Pictures are told of in the order they are decoded, which
/// is not the order they show in: a picture is over by a time once one that starts after it, and by then, is decoded,
/// or is sure to come next, as the packet after it tells. Only such a picture may be left out, and only where nothing
/// refers to it, which is the decoder's part.
class WantedPictures {
 public:
  /// A picture is wanted this long before a time, at most: further back, the stamps are not trusted.
  static constexpr Time kLongestGroup = 60 * kSecond;

  /// Every picture is wanted. What was left out stays told.
  void WantAll() {
    first_ = kNoTime;
    step_ = slack_ = 0;
    kept_.clear();
  }
  /// The picture that shows at `time` and every one after it, until one that reaches beyond `time` comes out.
  void WantFrom(Time time);
  /// The pictures that show at the times of `grid`, until said otherwise. A grid of the same step moved on to a time
  /// of its own, as play at a rate goes on, keeps what the decoding under way has told.
  void WantAtSteps(const StepGrid& grid);
  /// The decoder starts afresh, from a key picture: the pictures decoded before it tell nothing of those after.
  void ForgetDecoded() {
    kept_.clear();
    leftOut_.clear();
  }

  bool WantsAll() const { return first_ == kNoTime; }
  /// Whether a picture has been told of since the time asked for was last set afresh.
  bool HasTold() const { return !kept_.empty(); }
  /// Whether the picture that starts at `start`, told of next, is over by the time that it would be wanted for. Such a
  /// picture is taken to be left out.
  bool IsUnwanted(Time start);
  /// The picture that starts at `start` is told of after the next one, which is over by a time that this one starts by
  /// and after it, as it would be once this one had been told of.
  void Foretell(Time start);
  /// The earliest start after `start` of a picture left out since the decoder started afresh, of the last few: a
  /// picture decoded before it ends there at the latest, where the next picture decoded would start later.
  std::optional<Time> LeftOutAfter(Time start) const;
  /// A picture that shows from `start` for `duration` has come out.
  void CameOut(Time start, Time duration);

 private:
  /// The time asked for that a picture at `start` may show at.
  Time TimeFor(Time start) const;
  /// Of the pictures that show by a time asked for, the latest start of one that is decoded or foretold.
  struct Kept {
    Time time = 0;
    Time latestStart = kNoTime;
  };
  /// What has been told of the pictures that show by `time`.
  Kept& KeptFor(Time time);
  /// A picture that starts at `start` counts among those that show by `time`, where it starts by then.
  void Note(Kept& kept, Time time, Time start) const;

  /// The few times that the pictures under way are wanted for: a decoder reorders no further than a few steps.
  static constexpr size_t kTimesKept = 8;

  Time first_ = kNoTime;
  Time step_ = 0;  ///< 0 for one position.
  Time slack_ = 0;
  std::vector<Kept> kept_;
  /// As far back as the pictures that a decoder may still hold, reordered.
  static constexpr size_t kLeftOutKept = 32;
  std::deque<Time> leftOut_;
};

}  // namespace drevo
