// The durations and dates of a manifest.
#pragma once

#include <optional>
#include <string_view>

#include "drevo/records.h"

namespace drevo::dash {

inline constexpr Time kNoDuration = -1;

/// "PT1H2M3.5S" or "P0Y0M1DT0H"; kNoDuration when it is malformed or counts years or months. The result has single
/// precision, so an hour is 35,999,997,952.
Time ParseIsoDuration(std::u16string_view text);

/// "2016-11-01T10:20:30Z" as seconds since 1970. A fraction and a zone are ignored. Nothing outside 1970 to 3000.
std::optional<int64_t> ParseXsDateTime(std::u16string_view text);

}  // namespace drevo::dash
