// Whether a seek of a legacy input's stream landed early enough for its target: its first picture, its sound, the
// sound of the picture that shows at the target, the sound before the end. Each check that finds it too late makes the
// seek again from further back, by the older mode's one policy (`SeekAgainMargin`, reader/tracks/step_back.h); a seek
// by bytes that landed far too early is made again further on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "drevo/records.h"
#include "media/ffmpeg/api.h"
#include "objects/legacy/decode_state.h"
#include "objects/legacy/input_state.h"
#include "objects/legacy/sound_timing.h"
#include "reader/tracks/step_back.h"

namespace drevo {

/// Of one stream, for its decoding thread, but for the open. Times are 100 ns on the input's time line unless named
/// otherwise; stamps are in the stream's time base.
class LandingChecks {
 public:
  /// `dropQueued` drops the packets that the stream has queued, for a seek made again.
  LandingChecks(LegacyInputState& input, std::function<void()> dropQueued)
      : input_(input), dropQueued_(std::move(dropQueued)) {}

  /// By the open: the stream's time base, its first time (100 ns on the source's clock), and for sound how much its
  /// decoder needs before the first sample that it gives right.
  void Open(AVRational timeBase, Time startTime, Time leadIn) {
    timeBase_ = timeBase;
    startTime_ = startTime;
    leadIn_ = leadIn;
  }

  /// Whether a seek whose first picture starts at `at`, after its target, or that found no picture, could have landed
  /// earlier: then it is made again from further back. Not where group time codes place the pictures.
  bool ForLatePicture(std::optional<int64_t> at, const DecodeState& state, bool byGroupTimecodes);
  /// Whether the first block of sound after a seek, which starts at `start`, starts after the picture that shows at the
  /// target, less the decoder's lead-in, so that it is made again from further back: a seek lands on the key picture,
  /// whose sound a container may store before it, and one that finds one byte for all streams (Ogg's) leaves behind
  /// the sound that lies before that byte, whatever its time.
  bool ForLateSound(const SoundTiming::Start& start, const DecodeState& state);
  /// Whether the picture that shows at a seek's target, which starts at `pictureStart`, lacks some of its sound, or
  /// what lies before it in the file, so that the seek is made again from further back.
  bool ForSoundOf(Time pictureStart, const DecodeState& state);
  /// Whether a seek after which the stream of sound ended before any packet came is made again from further back, by
  /// `longestBlock`, the longest block decoded, and a second more: it landed beyond the start of the last block, as one
  /// on a key picture that a container files after that block does, where the sound may well go on past the target.
  /// Not where the blocks decoded are no longer than kLongSoundBlock: then the sound has ended.
  bool ForSoundBeforeTheEnd(const DecodeState& state, Time longestBlock);
  /// Whether a seek by bytes whose picture starts `gap` before its target landed so early that it is made again
  /// further on, rather than decode on to the target: not once one of its request stepped back, which would only land
  /// late again.
  bool ForEarlyLanding(Time gap, const DecodeState& state);

  /// Asks the input to seek again for the request numbered `request` (see LegacyInputState::reseek), and drops the
  /// packets queued since that request's restart. A newer request leaves both alone: its restart may be under way, and
  /// the packets its own.
  void SeekAgain(uint64_t request, Time target, Time extraMargin, bool backOff, Time picture);

  /// How long before a seek's target the sound stays.
  Time SoundKeptBeforeTarget(const DecodeState& state) const;
  /// Whether the seek began at the start of the source, before which it can land no earlier.
  bool BeganAtTheStart(const DecodeState& state) const;
  /// How long before its start a picture counts, by the ticks of the stream's stamps.
  Time StampSlack() const;
  /// How much later than the seek's target, stamped `target`, a picture stamped `at` starts, where it starts too late
  /// for it (`LateStart`).
  std::optional<Time> LateStart(int64_t at, int64_t target) const;

 private:
  /// Whether a seek may be made again from further back: the input can seek, and not by bytes that are retimed, which
  /// would land no better.
  bool CanSeekFurtherBack() const;
  /// Asks for the seek again, `late` further back by the policy for `what`, for the picture that starts at
  /// `pictureStart`, whose sound it keeps; `kNoTime` for none. Always true. The one way in which each check goes back.
  bool SeekAgainFromFurtherBack(const DecodeState& state, LateLanding what, Time late, Time pictureStart);

  LegacyInputState& input_;
  const std::function<void()> dropQueued_;
  AVRational timeBase_{1, 1};
  Time startTime_ = 0;
  Time leadIn_ = 0;
};

}  // namespace drevo
