// Whether a seek that landed on a key picture reaches back for the sound of its first frame, decided from the first
// packets after it, before anything is decoded. A container may file the sound that a frame at or just after a key
// picture needs before that picture, and its seek then starts the sound at the picture: the seek is made from further
// back, and the pictures before the same key picture are passed over undecoded, where a second seek after the frame's
// decoding would decode its group again. Both modes decide so, each from its own packets.
#pragma once

#include <algorithm>
#include <optional>
#include <span>

#include "drevo/records.h"

namespace drevo {

/// What the first packets after a seek tell of one stream of sound. Times are on the line of the pictures' stamps.
struct SoundAfterSeek {
  /// Where its first packet begins; nothing where that is the stream's very first, before which nothing lies, or
  /// where none came.
  std::optional<Time> start;
  /// How long before a frame's start its sound is to begin: its decoder's lead-in, and whatever else its mode needs.
  Time wanted = 0;
};

/// A container places a time on the grid of its own units, which count from a little before their starts: a reach
/// goes back this much further.
inline constexpr Time kSoundReachRounding = 2 * kMillisecond;

/// Where a seek for `target`, whose pictures landed on the key picture at `key`, is made from instead, so that the
/// sound of `sounds` comes with the first frame that it gives: the later of `firstFrame` and the key picture. Nothing
/// where every stream's sound begins in time, or where the key picture lies after the target, from which a landing
/// steps back by itself. All times on one line.
constexpr std::optional<Time> SoundReach(Time key, Time target, Time firstFrame,
                                         std::span<const SoundAfterSeek> sounds) {
  if (key > target) return std::nullopt;
  const Time frameStart = std::max(firstFrame, key);
  bool late = false;
  Time wanted = 0;
  for (const SoundAfterSeek& sound : sounds) {
    late = late || (sound.start && *sound.start > frameStart - sound.wanted);
    wanted = std::max(wanted, sound.wanted);
  }
  return late ? std::optional(frameStart - wanted - kSoundReachRounding) : std::nullopt;
}

}  // namespace drevo
