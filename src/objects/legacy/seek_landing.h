// Whether the sound that a seek of a legacy input found reaches back to the picture that shows at its target.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "drevo/records.h"

namespace drevo {

/// The streams of an input decode on threads of their own: the sound's first block after a seek usually comes before
/// the pictures tell which of them shows at the target, and may come after. Whichever comes second learns how late the
/// sound starts. Times count on the input's time line, 100 ns. Any thread.
class SeekLanding {
 public:
  /// A new seek, before its streams restart, whose first packets told that its pictures decode from the key picture
  /// that starts at `key`, where they did; answers its number.
  uint64_t Begin(std::optional<Time> key = std::nullopt) {
    const std::scoped_lock lock(lock_);
    picture_.reset();
    sound_.reset();
    key_ = key;
    return ++seek_;
  }

  /// Where the key picture starts that the pictures of seek `seek` decode from, where its first packets told it: the
  /// picture that shows at its target starts there or later.
  std::optional<Time> KeyStart(uint64_t seek) {
    const std::scoped_lock lock(lock_);
    return seek == seek_ ? key_ : std::nullopt;
  }

  /// The picture that shows at the target of seek `seek` starts at `start`. Answers how much later than that the sound
  /// starts, once both are known, and 0 otherwise.
  Time PictureStarts(uint64_t seek, Time start) {
    const std::scoped_lock lock(lock_);
    if (seek != seek_ || picture_) return 0;
    picture_ = start;
    return Lateness();
  }

  /// A stream of sound of seek `seek` is heard right from `heard` on: its first block, after its decoder's lead-in.
  /// Answers as above.
  Time SoundHeardFrom(uint64_t seek, Time heard) {
    const std::scoped_lock lock(lock_);
    if (seek != seek_) return 0;
    const bool later = !sound_ || heard > *sound_;
    if (later) sound_ = heard;
    return later ? Lateness() : 0;
  }

 private:
  Time Lateness() const { return picture_ && sound_ && *sound_ > *picture_ ? *sound_ - *picture_ : 0; }

  std::mutex lock_;
  uint64_t seek_ = 0;
  std::optional<Time> picture_;
  std::optional<Time> sound_;  ///< The latest of the streams'.
  std::optional<Time> key_;
};

}  // namespace drevo
