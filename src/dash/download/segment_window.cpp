/*
 * Moves a reader through the segments of one plan and starts each download when the reader gets
 * there. The kept segments are a run without gaps from `firstKeptIndex_` on, and both moves leave
 * `currentIndex_` inside it. `Open` has to succeed before `Current` is used, since the run is
 * empty until then.
 */
#include "dash/download/segment_window.h"

#include <algorithm>

namespace drevo::dash {

SegmentWindow::SegmentWindow(std::unique_ptr<const DASHReprStream> plan, DownloadWaiter& waiter)
    : plan_(std::move(plan)), waiter_(waiter) {}

bool SegmentWindow::Open(uint32_t startIndex) {
  startIndex_ = startIndex;
  initSegment_ = Fetch(plan_->GetInitSegment());
  return MoveTo(startIndex);
}

int SegmentWindow::MoveOn() {
  // Where the manifest tells no end, the segment that is not there is the end; each one after it would be asked for in
  // vain, up to the most that are passed over.
  if (plan_->GetSegmentCount() == kUnknownCount && IsKept(currentIndex_) && Current().IsAbsent()) return AVERROR_EOF;
  // When the next segment is not kept, the current one is the last of the run, so adding at the
  // back leaves no gap.
  if (!IsKept(currentIndex_ + 1)) {
    if (!limit_ && keptSegments_.size() >= kMaxBarrenSegments) return AVERROR_INVALIDDATA;
    std::unique_ptr<DASHMediaObject> next = Fetch(MediaSegment(currentIndex_ + 1));
    if (!next) return AVERROR_EOF;
    keptSegments_.push_back(std::move(next));
  }
  ++currentIndex_;
  // Trimming stops at the segment being read. With a limit of 3 and segments 4 to 7 kept, reaching
  // 7 drops 4.
  for (; limit_ && keptSegments_.size() > *limit_ && firstKeptIndex_ < currentIndex_; ++firstKeptIndex_) {
    keptSegments_.pop_front();
  }
  return 0;
}

bool SegmentWindow::MoveTo(uint32_t index, uint64_t skip) {
  const auto hasFailed = [](const auto& segment) { return segment->HasFailed(); };
  if (!IsKept(index) || (limit_ && std::ranges::any_of(keptSegments_, hasFailed))) {
    std::unique_ptr<DASHMediaObject> segment = Fetch(MediaSegment(index), skip);
    if (!segment) return false;
    // Cleared only once the new segment exists, so an index that is not there changes nothing.
    keptSegments_.clear();
    keptSegments_.push_back(std::move(segment));
    firstKeptIndex_ = index;
  }
  currentIndex_ = index;
  return true;
}

std::optional<SegmentAddress> SegmentWindow::MediaSegment(uint32_t index) const {
  std::optional<SegmentAddress> address = plan_->GetMediaSegment(index);
  if (address) address->availableAt = plan_->GetAvailabilityTime(index);
  return address;
}

std::unique_ptr<DASHMediaObject> SegmentWindow::Fetch(const std::optional<SegmentAddress>& address,
                                                      uint64_t skip) const {
  return address ? std::make_unique<DASHMediaObject>(*address, waiter_, skip) : nullptr;
}

}  // namespace drevo::dash
