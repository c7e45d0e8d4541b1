#include "objects/legacy/gop_timecode.h"

#include <numeric>

#include "core/time/timecode.h"
#include "decoders/mpeg2/headers.h"

namespace drevo {
std::optional<int64_t> FindGopTimecode(std::span<const uint8_t> packet) {
  const std::optional<uint32_t> code = mpeg2::FindGroupTimeCode(packet);
  return code ? std::optional<int64_t>(*code) : std::nullopt;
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
