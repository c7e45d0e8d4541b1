// What a mix may expect of the sound of a stretch that it waits for, as the input that brings it tells.
#pragma once

namespace drevo {

enum class SoundOutlook {
  kComing,   ///< Not read yet, or read and not yet handed on: worth waiting for.
  kMissing,  ///< The source has been read to its end and all its sound handed on: the mix's own limit holds.
  kUnknown,  ///< Neither can be told; the mix's own limit holds.
};

/// The outlook of two inputs together: what one still brings is worth waiting for, and sound is missing only where all
/// lack it.
constexpr SoundOutlook CombinedOutlook(SoundOutlook first, SoundOutlook second) {
  if (first == SoundOutlook::kComing || second == SoundOutlook::kComing) return SoundOutlook::kComing;
  if (first == SoundOutlook::kMissing && second == SoundOutlook::kMissing) return SoundOutlook::kMissing;
  return SoundOutlook::kUnknown;
}

}  // namespace drevo
