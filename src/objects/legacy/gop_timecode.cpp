#include "objects/legacy/gop_timecode.h"

#include <numeric>

#include "core/time/timecode.h"

namespace drevo {
namespace {

constexpr uint8_t kGroupStartCode = 0xB8;
constexpr int64_t kCodeMask = (int64_t{1} << 25) - 1;

}  // namespace

std::optional<int64_t> FindGopTimecode(std::span<const uint8_t> packet) {
  for (size_t i = 0; i + 8 <= packet.size(); ++i) {
    if (packet[i] != 0 || packet[i + 1] != 0 || packet[i + 2] != 1 || packet[i + 3] != kGroupStartCode) continue;
    const uint32_t bits = uint32_t{packet[i + 4]} << 24 | uint32_t{packet[i + 5]} << 16 | uint32_t{packet[i + 6]} << 8 |
                          uint32_t{packet[i + 7]};
    return (bits >> 7) & kCodeMask;
  }
  return std::nullopt;
}

bool IsDropFrameGopTimecode(int64_t code) { return (code >> 24) & 1; }

int64_t GopTimecodeToFrames(int64_t code, double rate) { return TimecodeToFrames(DecodeGopTimecode(code, rate), rate); }

void GopTimecodeTracker::Start(int64_t first, double rate, bool dropFrame) {
  first_ = first;
  rate_ = rate;
  dropFrame_ = dropFrame;
  groups_.clear();
  pushed_ = false;
}

std::optional<int64_t> GopTimecodeTracker::Push(int64_t code) {
  if (!IsStarted()) return std::nullopt;
  const int64_t frames = GopTimecodeToFrames(code, rate_);
  if (frames < first_) return std::nullopt;
  if (groups_.empty() || groups_.back() < frames) {
    groups_.push_back(frames);
    pushed_ = true;
  }
  return frames - first_;
}

int64_t SeekEstimator::Estimate(int64_t key, int64_t wanted, int64_t current) {
  if (key != lastKey_) Reset();
  lastKey_ = key;
  const int64_t guess = key - current + wanted;
  const bool inside = guess > low_ && guess < high_;
  // The midpoints are taken without overflow, since the upper bound starts at the largest value.
  if (current <= key) {
    const int64_t estimate = inside ? guess : std::midpoint(high_, wanted);
    low_ = wanted;
    return estimate;
  }
  const int64_t estimate = inside ? guess : std::midpoint(low_, wanted);
  high_ = wanted;
  return estimate;
}

std::optional<int64_t> GopTimecodeTracker::Pop(bool intra) {
  if (groups_.empty() || rate_ <= 0) return std::nullopt;
  int64_t frame = groups_.front()++;
  // An intra frame opens the next group once that is known; a third group means the front one is surely done.
  if ((groups_.size() >= 2 && intra) || groups_.size() >= 3) {
    groups_.pop_front();
    if (!pushed_) frame = groups_.front()++;
  }
  pushed_ = false;
  return frame;
}

}  // namespace drevo
