// The boxes that say where the samples of a fragmented file lie. Each parser takes the body of a box, whole, and
// answers 0 or AVERROR_INVALIDDATA.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "core/byte_reader.h"

namespace drevo::dash {

/// What a sample has unless its run says otherwise.
struct SampleDefaults {
  std::optional<uint32_t> duration;
  uint32_t size = 0;
  uint32_t flags = 0;
};

/// By track id.
using TrackDefaults = std::map<uint32_t, SampleDefaults>;

/// By track id: where the presentation of a track starts in its own time, by its edit list ("elst"): the media time of
/// its first edit less an empty edit before it. Tracks whose list states no start are left out.
using EditStarts = std::map<uint32_t, int64_t>;

/// Takes the defaults of every "trex" in a "moov", and the start of every track's edit list.
int ParseMovie(BigEndianReader body, TrackDefaults& defaults, EditStarts& editStarts);

struct SidxReference {
  uint64_t offset = 0;  ///< The position of the subsegment.
  uint32_t size = 0;
  int64_t time = 0;  ///< From the start of the segment.
  int64_t duration = 0;
  bool startsWithSap = false;
};

/// Appends the references of a "sidx" that ends at position `anchor`. Their times run on from those before, in ticks of
/// which `timescale` make a second.
int ParseSegmentIndex(BigEndianReader body, uint64_t anchor, int timescale, std::vector<SidxReference>& references);

struct SampleEntry {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t duration = 0;
  int64_t compositionOffset = 0;
  bool isKey = false;
};

struct TrackFragment {
  uint32_t trackId = 0;
  std::optional<uint64_t> decodeTime;
  std::vector<SampleEntry> samples;
};

struct FragmentContext {
  /// The positions of the "moof".
  uint64_t start = 0;
  uint64_t end = 0;
  const TrackDefaults& defaults;
  /// Shared out among the samples of a run that has no other durations.
  uint32_t subsegmentDuration = 0;
};

/// A run whose data would begin inside its own fragment header.
inline constexpr int kErrMisplacedRun = -1;

/// Reads the track fragments of a "moof". May also answer kErrMisplacedRun.
int ParseMovieFragment(BigEndianReader body, const FragmentContext& context, std::vector<TrackFragment>& fragments);

}  // namespace drevo::dash
