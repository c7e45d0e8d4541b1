// The segments of one stream that are held in memory, and which of them is being read.
#pragma once

#include <deque>
#include <memory>

#include "dash/download/media_object.h"
#include "dash/mpd/repr_stream.h"

namespace drevo::dash {

/// Passing this many segments without finding a packet means that none will come.
inline constexpr size_t kMaxBarrenSegments = 1000;

/// A segment is fetched when the reader reaches it: reading ahead is left to the splitter. Not thread-safe.
class SegmentWindow {
 public:
  SegmentWindow(std::unique_ptr<const DASHReprStream> plan, DownloadWaiter& waiter);

  /// Starts to fetch the initialization segment and the stream's first segment. False when there is no such segment.
  bool Open(uint32_t startIndex);
  /// Until this is called every segment is kept, so that the stream can be read from its start again.
  void LimitTo(size_t segments) { limit_ = segments; }

  const DASHReprStream& Plan() const { return *plan_; }
  /// Null when the stream has none.
  DASHMediaObject* InitSegment() const { return initSegment_.get(); }
  DASHMediaObject& Current() const { return *keptSegments_[currentIndex_ - firstKeptIndex_]; }
  uint32_t CurrentIndex() const { return currentIndex_; }
  uint32_t StartIndex() const { return startIndex_; }

  /// Goes to the next segment. AVERROR_EOF when there is none.
  int MoveOn();
  /// Goes to any segment, whose first `skip` bytes are not needed. One that is not kept is fetched in place of all
  /// that are, and so is any once a download has failed. False, and no change, when there is no such segment.
  bool MoveTo(uint32_t index, uint64_t skip = 0);

 private:
  bool IsKept(uint32_t index) const { return index - firstKeptIndex_ < keptSegments_.size(); }
  /// With the time at which a live one becomes available.
  std::optional<SegmentAddress> MediaSegment(uint32_t index) const;
  std::unique_ptr<DASHMediaObject> Fetch(const std::optional<SegmentAddress>& address, uint64_t skip = 0) const;

  const std::unique_ptr<const DASHReprStream> plan_;
  DownloadWaiter& waiter_;
  std::unique_ptr<DASHMediaObject> initSegment_;
  std::deque<std::unique_ptr<DASHMediaObject>> keptSegments_;
  std::optional<size_t> limit_;
  uint32_t startIndex_ = 0;
  uint32_t firstKeptIndex_ = 0;
  uint32_t currentIndex_ = 0;
};

}  // namespace drevo::dash
