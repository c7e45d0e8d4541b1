// All that the receiver side and the older mode's rate control read of a frame pushed to them, in one call.
#pragma once

#include "drevo/platform.h"

namespace drevo {

/// The pointers stay valid while the frame lives and its buffers are not replaced. A null pointer means that the frame
/// has no picture, or no sound.
struct MediaFrameData {
  FrameTimeRecord time;
  FormatDescriptor format;
  uint32_t audioBytes = 0;
  uint8_t* audio = nullptr;
  uint32_t videoBytes = 0;
  uint8_t* video = nullptr;

  explicit MediaFrameData(IPlatformMediaFrame& frame) {
    frame.GetData(&time, &format, &audioBytes, &audio, &videoBytes, &video);
  }

  bool HasVideo() const { return video != nullptr; }
  bool HasAudio() const { return audio != nullptr; }
};

}  // namespace drevo
