// Sources named by the web page that shows them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "drevo/result.h"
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

/// Runs `open` (a name to an HRESULT) on the media that a watch page shows, else on `name` itself. The addresses that
/// such a page gives do not always work, so a page is resolved and opened up to `attempts` times.
template <class Open>
HRESULT OpenThroughWatchPage(std::u16string_view name, int attempts, const AbortFlag& abort, Open open) {
  if (!IsYouTubeWatchUrl(name)) return open(name);
  for (;; --attempts) {
    const std::optional<std::u16string> media = ResolveYouTubeUrl(name, abort);
    const HRESULT result = open(media ? std::u16string_view(*media) : name);
    if (Succeeded(result) || attempts <= 1 || abort.IsSet()) return result;
  }
}

}  // namespace drevo
