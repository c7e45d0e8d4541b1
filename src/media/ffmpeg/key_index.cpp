/*
 * Copies the usable key pictures of a demuxer's index into a rising list of times, in which
 * GroupAt finds the gap around a position. GrownKeyIndex builds a new copy once the entry count
 * exceeds the caller's counter, which it then raises.
 */
#include "media/ffmpeg/key_index.h"

#include <algorithm>

#include "media/ffmpeg/container.h"
#include "media/ffmpeg/stream_info.h"
#include "media/ffmpeg/time_base.h"

namespace drevo {

KeyIndex::KeyIndex(const AVFormatContext& source, const AVStream& stream) {
  auto* indexed = const_cast<AVStream*>(&stream);
  const Time start = StartTimeOf(source);
  const int entries = avformat_index_get_entries_count(indexed);
  for (int entry = 0; entry < entries; ++entry) {
    const AVIndexEntry& listed = *avformat_index_get_entry(indexed, entry);
    if (!(listed.flags & AVINDEX_KEYFRAME) || (listed.flags & AVINDEX_DISCARD_FRAME) || listed.timestamp == kNoTime)
      continue;
    const Time time = TimestampTo100ns(listed.timestamp, stream.time_base) - start;
    // The index files its entries in order; one out of it tells nothing about the groups.
    if (!keys_.empty() && time <= keys_.back()) continue;
    keys_.push_back(time);
  }
}

Time KeyIndex::GroupAt(Time time) const {
  // The first key strictly after `time`, so a key picture belongs to the group that it opens: with
  // keys 0, 20 and 50, time 20 gives 50 - 20 = 30, while 50 gives 0.
  const auto next = std::ranges::upper_bound(keys_, time);
  if (next == keys_.begin() || next == keys_.end()) return 0;
  return *next - *std::prev(next);
}

std::shared_ptr<const KeyIndex> GrownKeyIndex(const AVFormatContext& source, const AVStream& stream, int& listed) {
  if (!ContainerOf(source).indexesKeyPictures) return nullptr;
  const int entries = avformat_index_get_entries_count(&stream);
  if (entries <= listed) return nullptr;
  listed = entries;
  return std::make_shared<const KeyIndex>(source, stream);
}

}  // namespace drevo
