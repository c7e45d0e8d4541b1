// The time stamps of subtitle events.
#pragma once

#include <optional>
#include <string_view>

#include "drevo/records.h"

namespace drevo {

/// Reads hours, minutes, seconds and hundredths: "0:01:02.50" or "0:01:02:50". Nothing unless there are exactly these
/// four, and their sum fits.
std::optional<Time> ParseSubtitleTime(std::string_view text);

}  // namespace drevo
