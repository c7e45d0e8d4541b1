// Where a container's own index puts the key pictures of a stream, which tells how long the group of pictures about a
// position is before any of it has been read.
#pragma once

#include <memory>
#include <vector>

#include "drevo/records.h"

struct AVFormatContext;
struct AVStream;

namespace drevo {

/// The key pictures that a stream's index lists at the moment it is taken: one that the open reads whole (MP4 and MOV,
/// AVI) lists them all, Matroska's cues at the end of a file come with the first seek, and one that reading fills in
/// lists a run of them. A copy, for the demuxer adds to its index as it reads, on a thread of its own.
class KeyIndex {
 public:
  KeyIndex() = default;
  /// Times in 100 ns count from the source's start, as those of its packets do.
  KeyIndex(const AVFormatContext& source, const AVStream& stream);

  /// In 100 ns, the length of the group that holds `time`: from the last key picture listed at or before it to the
  /// next one listed; 0 where the index does not list both.
  Time GroupAt(Time time) const;

 private:
  std::vector<Time> keys_;  ///< In order.
};

/// A copy of the index of `stream`, where its container's index lists every key picture (MP4, MOV, Matroska) and the
/// demuxer has added to it since it listed `listed` entries, which then counts them; null otherwise. Another demuxer's
/// index would give groups of a picture or two, or as long as a jump: a program stream's lists every picture, and a
/// transport stream's the places that its seeks found.
std::shared_ptr<const KeyIndex> GrownKeyIndex(const AVFormatContext& source, const AVStream& stream, int& listed);

}  // namespace drevo
