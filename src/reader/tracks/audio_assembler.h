// Cuts the audio of all tracks into the one block that belongs to a frame.
#pragma once

#include <span>
#include <vector>

#include "drevo/platform.h"
#include "media/audio/audio_calc.h"
#include "reader/tracks/audio_track.h"

namespace drevo {

/// The channels of the tracks follow each other, at the rate and depth of the first. For one thread at a time.
class AudioAssembler {
 public:
  /// Decodes the block and puts it on `frame`. In a frame without picture, a short block also shortens `record`, the
  /// final one marks it, and where there is none the answer is kErrEndOfStream.
  HRESULT Assemble(std::span<AudioTrack> tracks, const AudioRequest& request, bool hasPicture, CEvent& abort,
                   IPlatformFrame& frame, FrameTimeRecord& record);

 private:
  /// What the tracks have ready for a frame.
  struct Supply {
    AudioFormatDesc format;  ///< Rate and depth; unusable while no track has any audio.
    int32_t samples = 0;     ///< Of the fullest track; the others are padded with silence.
    bool ended = true;       ///< No track has more to come.
  };

  static HRESULT Decode(std::span<AudioTrack> tracks, const AudioRequest& request, CEvent& abort, Supply& supply);
  /// Also puts on the frame the block's margin, so that it can be brought to another rate.
  HRESULT Write(std::span<AudioTrack> tracks, AudioFormatDesc format, int32_t samples, const FrameTimeRecord& record,
                IPlatformFrame& frame);

  /// The samples of the frame's block at the rate of `format`, which `first`, the first track, has reached.
  static int64_t BlockLength(const AudioTrack& first, const AudioFormatDesc& format, const FrameTimeRecord& record);
  /// Whether the track's buffer is at the frame's rate; a buffer without a format counts as such.
  static bool OwnRate(const AudioTrack& track, const AudioFormatDesc& format);

  std::vector<uint8_t> silence_;
  std::vector<uint8_t> margin_;
  /// For each track at another rate than the frame's: its planes at the frame's rate, with their margins.
  std::vector<std::vector<std::vector<uint8_t>>> resampled_;
  /// For each such track: the samples of its own that the frame used up.
  std::vector<int64_t> consumed_;
};

}  // namespace drevo
