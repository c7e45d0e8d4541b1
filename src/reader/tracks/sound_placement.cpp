/*
 * Builds the placers of one sound stream at the open, then asks them in a fixed order where the
 * first block after a reposition starts. The order of the building matters too: the counts tell
 * the grid about DV frames and the LPCM substream, and the grid yields the jitter that the runs
 * and the shift take.
 */
#include "reader/tracks/sound_placement.h"

#include <cmath>
#include <string>

#include "media/ffmpeg/time_base.h"
#include "reader/tracks/track.h"

namespace drevo {

SoundPlacement SoundPlacement::Of(const Source& source) {
  SoundPlacement placement;
  const AVStream& stream = *source.stream;
  const AVCodecParameters& parameters = *source.parameters;
  if (source.needsStart && parameters.sample_rate <= 0) return placement;
  const bool local = !source.localPath.empty();
  if (local) {
    placement.counts =
        SoundCounts::Of(source.format, stream, source.ownMxf, source.fileStart, std::u16string(source.localPath));
  }
  // The counts made above stay in the result: those of MXF and WAV take a missing start stamp as 0
  // and need no grid.
  if (source.needsStart && !IsValidStamp(stream.start_time)) return placement;
  const SoundCounts* counts = placement.counts ? &*placement.counts : nullptr;
  placement.grid = BlockGrid::Of(source.format, parameters, stream, source.fileStart, counts && counts->OfDvFrames(),
                                 counts ? counts->LpcmSubstream() : std::nullopt);
  placement.jitter = SoundJitterOf(placement.grid);
  placement.runs = BlockRuns::Of(source.format, stream, source.runsStart, placement.jitter);
  if (local && placement.grid)
    placement.matroska = MatroskaSoundPlaces::Of(source.localPath, source.format, parameters);
  // PCM keeps its stamps.
  if ((local || source.shiftsNetworkStamps) && !placement.runs && av_get_bits_per_sample(parameters.codec_id) == 0)
    placement.shift.emplace(TimestampTo100ns(1, stream.time_base), placement.jitter);
  return placement;
}

SoundPlacement::First SoundPlacement::PlaceFirst(Time stamp, Time userValue, double duration,
                                                 std::optional<Time> countedStart) const {
  // This start lacks the user's offset, unlike `stamp`: 5000000 with a `userValue` of 1000000
  // gives 6000000, whatever the stamp says.
  if (countedStart) return {*countedStart + userValue, true};
  stamp = Shifted(stamp, userValue);
  // Place gives nothing where the block is not that of the packet counted last, and the estimates
  // below then take over.
  if (const std::optional<Time> counted = counts ? counts->Place(stamp, userValue, duration, grid) : std::nullopt)
    return {*counted, true};
  // A grid needs stamps coarser than a sample or LPCM, runs an index by the sample of coded sound: never both.
  if (runs) return {runs->Place(stamp, userValue).value_or(stamp), false};
  if (grid) return {grid->Place(stamp, userValue, duration), false};
  return {stamp, false};
}

}  // namespace drevo
