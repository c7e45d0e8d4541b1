// The tracks of an opened source, with those of its external audio.
#pragma once

#include <atomic>
#include <vector>

#include "reader/tracks/audio_track.h"
#include "reader/tracks/subtitle_track.h"
#include "reader/tracks/video_track.h"

namespace drevo {

/// The length of the first video stream, else of any, unless the container's is shorter; that of a growing source as it
/// was found last. -1 when none is stated, and 0 when it is absurd.
Time StatedLengthOf(const AVFormatContextFFM& source, std::span<const AVStream* const> streams);

/// The lists are fixed once the open is over. The tracks belong to the thread that assembles frames; others may use the
/// getters of their holders and splitters.
struct TrackSet : AutoObjBase {
  /// The grid of the first video track or, without one, of the audio blocks that the options ask for.
  FrameGrid Grid(const XMLNodePtr& options) const;
  /// What the source states, until its last picture has been seen: from then on, where that picture ends.
  Time StatedLength() const {
    const Time end = pictureEnd;
    return end > 0 && source->GrownLength() <= 0 ? end : StatedLengthOf(*source, streams);
  }

  std::vector<ComPtr<MActiveSplitter>> splitters;  ///< The main source's comes first.
  std::vector<VideoTrack> video;
  std::vector<AudioTrack> audio;
  std::vector<SubtitleTrack> subtitles;
  /// A picture track was asked for that no decoder reads, so no frame can be had.
  bool hasUnreadablePicture = false;

  /// The main source, and its streams at the open: reading may add more, and move the context's own list of them.
  ComPtr<AVFormatContextFFM> source;
  std::vector<const AVStream*> streams;
  /// The duration of a frame of the main source's first video stream, even if that is not decoded; 0 without one.
  double pictureDuration = 0;
  /// Where the last picture of the first video track ends, once it has been decoded; 0 before.
  std::atomic<Time> pictureEnd = 0;
};

}  // namespace drevo
