// The format descriptor as a whole: its video and its audio part.
#pragma once

#include "media/format/audio_format.h"
#include "media/format/video_format.h"

namespace drevo {

enum StreamMask : uint32_t { kStreamVideo = 1, kStreamAudio = 2 };

/// The `StreamMask` bits of the parts that are set. `strict` is that of `IsAudioPropsSet`.
inline uint32_t GetFormatStreamMask(const FormatDescriptor& format, bool strict) {
  return (IsUsableVideoFormat(format.video) ? kStreamVideo : 0u) |
         (IsAudioPropsSet(format.audio, strict) ? kStreamAudio : 0u);
}

/// Whether each part of a request asks only for what can be.
inline bool IsValidFormatRequest(const FormatDescriptor& format) {
  return IsValidVideoRequest(format.video) && IsValidAudioRequest(format.audio);
}

}  // namespace drevo
