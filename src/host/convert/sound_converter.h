// Brings the audio of a stream of frames into a requested format.
#pragma once

#include "host/frame/frame_contents.h"
#include "media/audio/audio_buffer.h"

namespace drevo {

/// Surplus channels are folded down and new ones are silent. The resamplers go on from one frame to the next, and start
/// afresh with a frame that is marked as a discontinuity.
class SoundConverter {
 public:
  /// Does nothing when the frame has no audio, or the request, completed from the frame, is no usable format.
  /// Throws std::bad_alloc.
  HRESULT Convert(FrameContents& frame, const AudioFormatDesc& request);

 private:
  AudioFormatDesc source_;
  MAudioBuffer2 buffer_;
};

}  // namespace drevo
