// Where a Matroska track's pictures stop showing, read from the file's last cluster.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace drevo {

/// Where the last of track `track`'s blocks in the last cluster of `tail` (the file's last bytes, which end where the
/// file ends) stops showing: the latest start of one of its blocks plus its own duration, or `frameDuration` where it
/// states none. In the track's stamps, which are the cluster's scaled. Nothing when no cluster in `tail` parses whole
/// or its last holds no block of the track.
/// With `isCut`, the file was cut short: the cluster that the cut falls in counts with its blocks that `tail` holds
/// whole.
std::optional<int64_t> LastClusterShowingEnd(std::span<const uint8_t> tail, uint64_t track, int64_t frameDuration,
                                             bool isCut = false);

/// Where the Segment of `head`, a Matroska file's first bytes, ends in the file; nothing where its size is unknown or
/// does not parse. A file shorter than that was cut short.
std::optional<uint64_t> SegmentEnd(std::span<const uint8_t> head);

/// The number of the video track that comes `rank`th (from 0) among the video tracks in the Tracks element of
/// `head`, a Matroska file's first bytes. Nothing where that is not there, or does not parse, before the first cluster.
std::optional<uint64_t> VideoTrackNumber(std::span<const uint8_t> head, int rank);

}  // namespace drevo
