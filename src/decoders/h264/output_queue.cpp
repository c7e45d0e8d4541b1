/*
 * Puts each picture in its place as it arrives, so that taking one is only a pop from the front.
 */
#include "decoders/h264/output_queue.h"

#include <algorithm>

namespace drevo {

void OutputQueue::Add(const OutputQueueEntry& picture) {
  if (picture.times.pts == kNoTime) byTime_ = false;
  const auto before = std::find_if(entries_.rbegin(), entries_.rend(), [&](const OutputQueueEntry& queued) {
    return byTime_ ? queued.times.pts <= picture.times.pts : queued.order <= picture.order;
  });
  // base() is the place just behind the entry found, or the front if there was none.
  entries_.insert(before.base(), picture);
}

OutputQueueEntry OutputQueue::TakeFirst() {
  const OutputQueueEntry first = entries_.front();
  entries_.pop_front();
  return first;
}

bool OutputQueue::Holds(int surface) const {
  return std::ranges::count(entries_, surface, &OutputQueueEntry::surface) > 0;
}

}  // namespace drevo
