// The process-wide state around the media libraries.
#pragma once

#include <mutex>

namespace drevo {

/// Chooses the primitives' CPU level, starts FFmpeg's networking and silences its log. Any thread may call it at any
/// time: it returns once the start is complete. Nothing is ever shut down.
void InitMediaLibrariesOnce();

/// Serialises the opening and closing of codecs and the release of format contexts.
std::recursive_mutex& CodecLock();

}  // namespace drevo
