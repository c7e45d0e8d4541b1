// The time codes that MPEG-1 and MPEG-2 video carry in their group-of-pictures headers, and how the decoded frames
// inherit them.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace drevo {

/// The packed 25 bits of the first group-of-pictures header in `packet` (frames in bits 0 to 5, seconds 6 to 11,
/// minutes 13 to 18, hours 19 to 23, drop-frame 24); nothing when it holds none, or a header that is cut short.
std::optional<int64_t> FindGopTimecode(std::span<const uint8_t> packet);

/// Hands each decoded frame the frame count of its group's time code plus its place in the group. The groups arrive
/// with their packets, in decoding order, and are used up by the frames in display order. One thread.
class GopTimecodeTracker {
 public:
  /// Counts from the time code of the first group, `first` (a frame count at `rate`).
  void Start(int64_t first, double rate, bool dropFrame);
  bool IsStarted() const { return first_ >= 0; }
  /// Forgets the queued groups, as after a seek; stays started.
  void Clear() { groups_.clear(); }

  /// A group begins with the packet that carries `code`. Its frames since the first group's; nothing before the start
  /// and for a group before the first.
  std::optional<int64_t> Push(int64_t code);
  /// The frame count of the next decoded frame; nothing when no group is known.
  std::optional<int64_t> Pop(bool intra);

  double Rate() const { return rate_; }
  bool DropFrame() const { return dropFrame_; }
  int64_t First() const { return first_; }

 private:
  std::deque<int64_t> groups_;  ///< The frame count that the front group's next frame gets.
  int64_t first_ = -1;
  double rate_ = 0;
  bool dropFrame_ = false;
  bool pushed_ = false;  ///< A group began since the last pop.
};

bool IsDropFrameGopTimecode(int64_t code);
/// Where to seek next so that the group time code `current`, which a seek to `wanted` found, comes closer to `key`.
/// Repeated seeks for one key bisect the positions; all are in one stream's units.
class SeekEstimator {
 public:
  void Reset(int64_t high = INT64_MAX) {
    low_ = 0;
    high_ = high;
  }
  int64_t Estimate(int64_t key, int64_t wanted, int64_t current);

 private:
  int64_t low_ = 0;
  int64_t high_ = INT64_MAX;
  int64_t lastKey_ = INT64_MIN;
};

/// The frame count of a packed group time code at `rate`.
int64_t GopTimecodeToFrames(int64_t code, double rate);

}  // namespace drevo
