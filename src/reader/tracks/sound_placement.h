// Which rules place a stream's sound, and the one order in which they place the first block after a reposition.
#pragma once

#include <optional>
#include <string_view>

#include "reader/tracks/block_grid.h"
#include "reader/tracks/matroska_sound_counts.h"
#include "reader/tracks/sound_counts.h"

namespace drevo {

/// The placers of one stream's sound, made once at the open. Decoding from the start joins every block on where the
/// one before it ends; after a reposition, these put the first block where that would have put it, and the blocks
/// after it join up by `Joins`. Times are 100 ns.
struct SoundPlacement {
  /// What the placers are made of.
  struct Source {
    const AVFormatContext* format = nullptr;
    const AVStream* stream = nullptr;
    const AVCodecParameters* parameters = nullptr;
    Time fileStart = 0;             ///< Taken off the stamps of the packets.
    Time runsStart = 0;             ///< Taken off the index's stamps, for the runs of blocks.
    std::u16string_view localPath;  ///< Empty for a network source, which is not read again to count samples.
    bool ownMxf = false;            ///< The packets come from our MXF reader.
    /// Whether a stream without a rate places nothing, and one without a start stamp only by its counts.
    bool needsStart = true;
    /// Whether a network source's stamps may be shifted too (its start is learnt only where it is decoded).
    bool shiftsNetworkStamps = false;
  };
  static SoundPlacement Of(const Source& source);

  /// Where the first block after a reposition starts, stamped `stamp` to which `userValue` was added, and whether
  /// counts placed it to the sample. `countedStart`: where Matroska's counts put the packet of that stamp.
  struct First {
    Time at;
    bool exact;
  };
  First PlaceFirst(Time stamp, Time userValue, double duration, std::optional<Time> countedStart) const;
  /// `stamp` moved by the shift that a muxer gave the stamps after the first.
  Time Shifted(Time stamp, Time userValue) const { return shift ? stamp + shift->Of(stamp, userValue) : stamp; }

  /// Counts the samples before `packet`, stamped in ticks of `timeBase`, which may be the first after a reposition.
  void Count(const AVPacket& packet, AVRational timeBase, const CEvent& abort) {
    if (counts) counts->Count(packet, timeBase, grid, abort);
  }
  /// Where Matroska's counts put the packet stamped `stamp` whose data starts at `position`, after a discontinuity.
  std::optional<Time> CountedStart(Time stamp, int64_t position, const CEvent& abort) {
    return matroska ? matroska->Place(*grid, stamp, position, abort) : std::nullopt;
  }

  /// Whether a packet's stamp tells where its sound starts, or that it starts earlier: not of the sound of DV frames,
  /// stamped by its frame, which starts where the counts of all the frames before it end (or where the locked sequence
  /// of NTSC puts it), after its stamp as often as before it, and drifting from it by more than frames may.
  bool StampsTellStart() const { return !grid || !(grid->dvFrames || grid->ntscDv); }
  /// Whether where the first block after a reposition starts is told once it is placed: by its stamp, or by the counts
  /// of the samples before it, where they place it.
  bool PlacedStartTold() const { return StampsTellStart() || counts.has_value(); }

  /// Whether a block of `duration` that lies `gap` after the end of the sound before it starts beyond a gap: a muxer's
  /// rounding is smaller than the jitter, and an LPCM packet's stamp may lie up to the packet's length after its first
  /// sample, which is no gap either.
  bool LiesBeyond(double gap, double duration) const { return gap >= jitter + StampsLate(duration); }
  /// Whether such a block joins on where the sound before it ends, as decoding from the start joins it.
  bool Joins(double gap, double duration) const { return !LiesBeyond(gap, duration) && gap > -jitter; }

  std::optional<SoundCounts> counts;  ///< Of DV, LPCM in a program stream and PCM in MXF of a local file.
  std::optional<BlockGrid> grid;
  std::optional<BlockRuns> runs;
  std::optional<StampShift> shift;  ///< Of coded sound that the index does not place.
  /// Of a local Matroska file whose blocks after a join or a jump of the stamps lie where only the blocks before them
  /// tell; its counts are opened when a reposition first needs them.
  std::optional<MatroskaSoundPlaces> matroska;
  Time jitter = kSoundJitter;  ///< Smaller jumps of the stamps are joined up.

 private:
  double StampsLate(double duration) const { return grid && grid->lpcmSubstream ? duration : 0; }
};

}  // namespace drevo
