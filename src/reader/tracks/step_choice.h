// Play that steps over frames: whether the frame a step goes to is reached by decoding every picture on the way and
// dropping those passed over, or by a seek of its own. Both modes step by this rule.
#pragma once

namespace drevo {

/// Where the container has no index and two key pictures have not been seen in order, groups are taken to be this
/// many frames long, as a second of long groups is.
inline constexpr double kAssumedGroupFrames = 24;

/// The length of a group of pictures, in 100 ns: that of the group about the position, as the container's index lists
/// its key pictures, `indexed`; without it (0) the longest run from one key picture to the next seen in order,
/// `keyInterval`; without either, the assumed length in frames of `frameDuration`.
constexpr double GroupLength(double keyInterval, double frameDuration, double indexed = 0) {
  if (indexed > 0) return indexed;
  return keyInterval > 0 ? keyInterval : kAssumedGroupFrames * frameDuration;
}

/// Whether a frame `ahead` (100 ns, in the direction of play) of where the decoding stands is reached sooner by
/// decoding on than by a seek, in groups of `group`. A seek lands on the key picture of the target's group, as likely
/// as not half a group before it, and decodes from there to the frame and `overrun` beyond it (100 ns of pictures)
/// before the next step can begin: where each step is a seek, the picture after the frame, which ends it, and those
/// that the decoder's frame threads hold back. Backwards, decoding on means runs decoded once each from their key
/// pictures, against a seek and half a group of decoding for every frame.
constexpr bool ReadsThrough(double ahead, double group, double overrun = 0) { return ahead < group / 2 + overrun; }

}  // namespace drevo
