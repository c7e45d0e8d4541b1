// What SCC and MCC files share: lines of text that begin with a time code.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "drevo/records.h"

namespace drevo {

inline std::string_view TextOf(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// Takes the next line that is not blank from the front of `text`, without its indentation and its end.
std::optional<std::string_view> TakeCaptionLine(std::string_view& text);

/// Takes "01:02:03:04" or "01:02:03;04" from the front of `line`; takes nothing when it begins otherwise.
std::optional<TimecodeRecord> TakeCaptionTimecode(std::string_view& line);

/// Whether a file that begins at `first` is labelled like a source that begins at `start`, and not from zero. It may
/// begin a little early, so the nearer of the two counts.
constexpr bool IsLabelledFrom(int64_t start, int64_t first) { return start > 0 && first > start / 2; }

}  // namespace drevo
