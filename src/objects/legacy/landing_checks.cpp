#include "objects/legacy/landing_checks.h"

#include <algorithm>

#include "media/ffmpeg/time_base.h"
#include "reader/tracks/block_grid.h"
#include "reader/tracks/frame_grid.h"

namespace drevo {
namespace {

/// How long before a seek's target the sound is kept where there are pictures.
constexpr Time kSoundBeforeTarget = kSecond;
/// Frames so much before a seek's target are only dropped; a byte seek that landed earlier still is repeated.
constexpr Time kTolerableEarliness = kSecond;

}  // namespace

bool LandingChecks::ForLatePicture(std::optional<int64_t> at, const DecodeState& state, bool byGroupTimecodes) {
  if (state.target < 0 || state.reached || byGroupTimecodes || !CanSeekFurtherBack()) return false;
  if (!MaySeekAgainFor(LateLanding::kPicture, input_.backingOff)) return false;
  // Without a picture the seek landed beyond the last.
  const std::optional<Time> late = at ? LateStart(*at, state.target) : std::optional<Time>(0);
  if (!late || BeganAtTheStart(state)) return false;
  return SeekAgainFromFurtherBack(state, LateLanding::kPicture, *late, kNoTime);
}

bool LandingChecks::ForEarlyLanding(Time gap, const DecodeState& state) {
  if (!SeeksByBytes(input_.bytesSeek) || input_.backingOff ||
      gap <= input_.seekMargin + input_.soundLeadIn + kTolerableEarliness) {
    return false;
  }
  // The next try begins half the gap nearer its target.
  SeekAgain(state.request, std::max<Time>(state.asked - input_.firstVideoStart, 0), input_.seekMarginExtra - gap / 2,
            false, kNoTime);
  return true;
}

Time LandingChecks::SoundKeptBeforeTarget(const DecodeState& state) const {
  // A seek made again for a picture that starts earlier keeps the sound of all of it, which is no more than it needs:
  // a file of one long group would fill the packer's buffer with the sound from where the seek landed.
  const Time picture = input_.pictureAgain;
  if (picture == kNoTime) return kSoundBeforeTarget;
  const Time target = TimestampTo100ns(state.target, timeBase_) - input_.firstVideoStart;
  return std::max(kSoundBeforeTarget, target - picture + leadIn_);
}

bool LandingChecks::ForLateSound(const SoundTiming::Start& start, const DecodeState& state) {
  if (!MaySeekAgainFor(LateLanding::kSound, input_.backingOff) || !CanSeekFurtherBack()) return false;
  // Nothing lies before the stream's first block, nor before the start that a seek began at.
  if (start.at <= startTime_ + kStampSlack || BeganAtTheStart(state)) return false;
  // The decoder gives its sound right from a lead-in after its first block on.
  const Time heard = start.at + leadIn_ - input_.firstVideoStart;
  // Until the pictures tell which of them shows at the target, one that starts a picture's length before it stands for
  // it; a longer one, as of a variable rate, starts earlier still. Without pictures the target is the start of the
  // block asked for, from which the sound must be heard.
  // That picture starts no earlier than the key picture that the pictures decode from, where the seek's first packets
  // told it, and where the block's start tells where its sound starts.
  const Time target = TimestampTo100ns(state.target, timeBase_) - input_.firstVideoStart;
  const Time shown = state.seek > 0 ? input_.landing.SoundHeardFrom(state.seek, heard) : 0;
  const std::optional<Time> key = state.seek > 0 && start.told ? input_.landing.KeyStart(state.seek) : std::nullopt;
  const Time standIn = std::max(target - input_.pictureLength, key.value_or(kNoTime));
  const Time late = std::max(heard - standIn, shown);
  return late > start.within.value_or(kStampSlack) &&
         SeekAgainFromFurtherBack(state, LateLanding::kSound, late, heard - late);
}

bool LandingChecks::ForSoundOf(Time pictureStart, const DecodeState& state) {
  if (state.seek == 0 || !MaySeekAgainFor(LateLanding::kSound, input_.backingOff) || !CanSeekFurtherBack()) {
    return false;
  }
  Time late = input_.landing.PictureStarts(state.seek, pictureStart);
  // The first picture's sound, and whatever else lies before it in the file, decode as they do from the start, which
  // only a seek to the start reads, however long that picture lasts.
  if (pictureStart <= StampSlack() && !BeganAtTheStart(state))
    late = std::max(late, state.asked - input_.firstVideoStart);
  return late > kStampSlack && SeekAgainFromFurtherBack(state, LateLanding::kSound, late, pictureStart);
}

bool LandingChecks::ForSoundBeforeTheEnd(const DecodeState& state, Time longestBlock) {
  if (state.target < 0 || state.seek == 0 || !MaySeekAgainFor(LateLanding::kSound, input_.backingOff) ||
      !CanSeekFurtherBack() || BeganAtTheStart(state)) {
    return false;
  }
  if (longestBlock > 0 && longestBlock <= kLongSoundBlock) return false;
  return SeekAgainFromFurtherBack(state, LateLanding::kSound, longestBlock, kNoTime);
}

bool LandingChecks::CanSeekFurtherBack() const { return input_.reseek && input_.bytesSeek != ByteSeeking::kRetiming; }

bool LandingChecks::BeganAtTheStart(const DecodeState& state) const {
  return TimestampTo100ns(state.start, timeBase_) <= input_.firstVideoStart;
}

Time LandingChecks::StampSlack() const { return StampSlackOf(TimestampTo100ns(1, timeBase_)); }

std::optional<Time> LandingChecks::LateStart(int64_t at, int64_t target) const {
  return drevo::LateStart(TimestampTo100ns(at, timeBase_), TimestampTo100ns(target, timeBase_), StampSlack());
}

bool LandingChecks::SeekAgainFromFurtherBack(const DecodeState& state, LateLanding what, Time late, Time pictureStart) {
  // Once for each request, from the time asked for.
  SeekAgain(state.request, std::max<Time>(state.asked - input_.firstVideoStart, 0),
            SeekAgainMargin(what, input_.seekMarginExtra, late), true, pictureStart);
  return true;
}

void LandingChecks::SeekAgain(uint64_t request, Time target, Time extraMargin, bool backOff, Time picture) {
  if (!input_.reseek) return;
  input_.reseek(request, target, extraMargin, backOff, picture, dropQueued_);
}

}  // namespace drevo
