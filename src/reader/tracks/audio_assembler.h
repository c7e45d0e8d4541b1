// Cuts the audio of all tracks into the one block that belongs to a frame.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "drevo/platform.h"
#include "media/audio/audio_calc.h"
#include "reader/tracks/audio_track.h"

namespace drevo {

/// The channels of the tracks follow each other, at the rate and depth of the first. For one thread at a time.
class AudioAssembler {
 public:
  class Aside;

  /// Decodes the block and puts it on `frame`. In a frame without picture, a short block also shortens `record`, the
  /// final one marks it, and where there is none the answer is kErrEndOfStream. With `beside`, what was decoded there
  /// is taken first, and decoding goes on from it.
  HRESULT Assemble(std::span<AudioTrack> tracks, const AudioRequest& request, bool hasPicture, CEvent& abort,
                   IPlatformFrame& frame, FrameTimeRecord& record, Aside* beside = nullptr);

  /// Whether the sound that the tracks decoded for `decoded` since their reposition leaves whole what `wanted` needs,
  /// so that decoding on for `wanted` gives what decoding for it alone would: the same position, and no later start,
  /// before which the sound was passed over or dropped.
  static bool DecodesOnTo(const AudioRequest& decoded, const AudioRequest& wanted);

 private:
  /// What the tracks have ready for a frame.
  struct Supply {
    AudioFormatDesc format;  ///< Rate and depth; unusable while no track has any audio.
    int32_t samples = 0;     ///< Of the fullest track; the others are padded with silence.
    bool ended = true;       ///< No track has more to come.
  };

  static HRESULT Decode(std::span<AudioTrack> tracks, const AudioRequest& request, CEvent& abort, Supply& supply);
  /// Whether a track's failure to decode fails the frame, where other failures only leave the track silent.
  static bool FailsFrame(HRESULT result) {
    return result == E_ABORT || result == kErrConnectionLost || result == E_OUTOFMEMORY;
  }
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

/// The sound of a frame decoded on the pool, beside the pictures that the caller's thread decodes for it meanwhile, so
/// that the frame costs the longer of the two rather than both. The tracks are the job's until `Assemble` has taken
/// it: the caller touches none of them before. Destruction stops the job and waits for it.
class AudioAssembler::Aside {
 public:
  /// Decodes for `expected`, at least the sound that the frame which the pictures are expected to give needs.
  Aside(std::span<AudioTrack> tracks, const AudioRequest& expected);
  ~Aside();
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;

  const AudioRequest& Expected() const;

 private:
  friend class AudioAssembler;
  struct Job;

  /// Waits for the job, which `abort` stops. A failure that fails the frame, or S_OK.
  HRESULT Take(CEvent& abort);

  std::shared_ptr<Job> job_;
};

}  // namespace drevo
