// Gives each output frame its captions, ancillary data and subtitles.
#pragma once

#include <optional>
#include <span>

#include "reader/tracks/track_set.h"

namespace drevo {

/// For one thread at a time.
class CaptionAssembler {
 public:
  /// The main source has been repositioned.
  void Restart(TrackSet& tracks);

  /// `pictures` are those that the video tracks have just given, or the one frame of a source without any.
  void Assemble(TrackSet& tracks, std::span<const ComPtr<IPlatformFrame>> pictures, CEvent& abort);

 private:
  /// The stop of the frame before. A request for a position is no jump when it is for the frame that starts there.
  std::optional<Time> next_;
  uint16_t counter_ = 0;  ///< Numbers the CDPs that are made here.
};

}  // namespace drevo
