// Sources named by the web page that shows them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "media/ffmpeg/interrupt.h"

namespace drevo {

/// What the address of a watch page contains; the build setting DREVO_WATCH_PAGE_PREFIX.
std::u16string_view WatchPagePrefix();

/// Whether `address` has a streaming scheme, a host name with a dot in it, and no character that a URL must escape.
bool IsStreamUrl(std::u16string_view address);
bool IsYouTubeWatchUrl(std::u16string_view address, std::u16string_view prefix = WatchPagePrefix());

/// Downloads the page and lets the built-in script find its media address. Nothing when there is none, when the
/// download or the script fails, and when the page names something other than a network stream.
std::optional<std::u16string> ResolveYouTubeUrl(std::u16string_view address, const AbortFlag& abort);

}  // namespace drevo
