/*
 * Lookups scan the run from one end and rely on ascending starts to stop early; growth at either
 * end leaves pointers to entries valid until those entries are dropped.
 */
#include "reader/engine/frame_cache.h"

#include <iterator>
#include <ranges>

#include "reader/tracks/frame_grid.h"

namespace drevo {

FrameCacheEntry::FrameCacheEntry(ComPtr<IPlatformFrame> cached) : frame(std::move(cached)) { frame->GetTime(&record); }

const FrameCacheEntry* FrameCache::FindCovering(Time time, Time slack) const {
  for (const FrameCacheEntry& entry : entries_) {
    if (entry.record.start > time + slack) break;
    if (!IsOverAt(entry.record, time, slack) || entry.IsLast()) return &entry;
  }
  return nullptr;
}

const FrameCacheEntry& FrameCache::FindNearest(Time time) const {
  for (const FrameCacheEntry& entry : std::views::reverse(entries_)) {
    // With starts 0, 40 and 80, time 79 gives the frame at 40.
    if (entry.record.start <= time) return entry;
  }
  return Front();
}

bool FrameCache::FitToCachedRun(FrameCache earlier) {
  std::deque<FrameCacheEntry>& added = earlier.entries_;
  if (!IsEmpty()) {
    // A frame's start depends on the one decoded before it, but its stop is its own: that tells which frame it is.
    const FrameTimeRecord& first = Front().record;
    while (!added.empty() && IsOverAt(first, added.back().record.stop)) added.pop_back();
    while (!added.empty() && added.back().record.start >= first.start) added.pop_back();
    // If the earlier run stops at 79 and the cached one starts at 80, that stop becomes 80.
    if (!added.empty()) added.back().record.stop = first.start;
  }
  entries_.insert(entries_.begin(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  // Moving the entries out leaves the deque's size unchanged, so this still tells whether any were
  // added.
  return !added.empty();
}

// The match is by address, so a copy of an entry would empty the deque and pop beyond it.
void FrameCache::DropBefore(const FrameCacheEntry& entry) {
  while (&entries_.front() != &entry) entries_.pop_front();
}

void FrameCache::DropAfter(const FrameCacheEntry& entry) {
  while (&entries_.back() != &entry) entries_.pop_back();
}

}  // namespace drevo
