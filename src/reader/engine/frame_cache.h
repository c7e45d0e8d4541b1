// The frames that have been decoded ahead of the host.
#pragma once

#include <deque>

#include "drevo/com_ptr.h"
#include "drevo/platform.h"

namespace drevo {

/// A cached frame is never changed, and never handed to a host: hosts get clones.
struct FrameCacheEntry {
  FrameCacheEntry() = default;
  explicit FrameCacheEntry(ComPtr<IPlatformFrame> cached);

  /// Whether the source ends with it.
  bool IsLast() const { return record.flags & kFrameLast; }

  ComPtr<IPlatformFrame> frame;
  FrameTimeRecord record;  ///< The frame's own, with what the cache has learnt since.
};

/// An unbroken run of frames in the order of the source: no frame lies between two neighbours.
/// Not thread-safe: the worker's lock guards it.
class FrameCache {
 public:
  bool IsEmpty() const { return entries_.empty(); }
  size_t Size() const { return entries_.size(); }
  const FrameCacheEntry& operator[](size_t index) const { return entries_[index]; }
  const FrameCacheEntry& Front() const { return entries_.front(); }
  const FrameCacheEntry& Back() const { return entries_.back(); }

  /// The frame that shows at `time`, counted from `slack` before its start; past the end of the source, that is its
  /// last frame. Null when it is not here.
  const FrameCacheEntry* FindCovering(Time time, Time slack) const;
  /// The last frame that starts by `time`, else the first. The cache must not be empty.
  const FrameCacheEntry& FindNearest(Time time) const;

  void Append(FrameCacheEntry entry) { entries_.push_back(std::move(entry)); }
  /// Puts the run `earlier` in front, without those of its frames that are here already, and makes the two meet
  /// exactly. False when that adds nothing.
  bool FitToCachedRun(FrameCache earlier);
  void MarkLastFrame() { entries_.back().record.flags |= kFrameLast; }

  /// `entry` is one of ours.
  void DropBefore(const FrameCacheEntry& entry);
  void DropAfter(const FrameCacheEntry& entry);
  void Clear() { entries_.clear(); }

 private:
  std::deque<FrameCacheEntry> entries_;
};

}  // namespace drevo
