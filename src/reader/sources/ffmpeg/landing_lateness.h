// How much later than its guess a seek by bytes lands, which the next guess allows for: a guess turns a time into a
// place by the average rate of the bytes, where the pictures of a time may lie further on.
#pragma once

#include <algorithm>
#include <array>

#include "media/ffmpeg/packet.h"

namespace drevo {

/// The most that the last few seeks by bytes landed behind their guesses, in presentation time of the lead stream; a
/// landing before the guess counts as 0, and none counts for more than a second. Not thread-safe: the input that is
/// sought owns it.
class LandingLateness {
 public:
  void Follow(Time guess, Time landedAt) {
    constexpr Time kMost = kSecond;
    lateness_[next_] = std::clamp<Time>(landedAt - guess, 0, kMost);
    next_ = (next_ + 1) % lateness_.size();
  }

  /// 0 until a seek has landed late.
  Time Most() const { return std::ranges::max(lateness_); }

 private:
  std::array<Time, 4> lateness_{};
  size_t next_ = 0;
};

}  // namespace drevo
