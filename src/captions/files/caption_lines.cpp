/*
 * Cuts caption text into lines, and a leading timecode off a line; both functions shorten the
 * caller's view instead of copying.
 */
#include "captions/files/caption_lines.h"

#include <algorithm>

#include "core/time/timecode.h"
#include "platform/text/ascii.h"
#include "platform/text/utf.h"

namespace drevo {

std::optional<std::string_view> TakeCaptionLine(std::string_view& text) {
  while (!text.empty() && IsAsciiBlank(text.front())) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const std::string_view line = text.substr(0, text.find_first_of("\r\n"));
  // The line break itself stays in `text`, for the next call to pass as a leading blank.
  text.remove_prefix(line.size());
  return line;
}

std::optional<TimecodeRecord> TakeCaptionTimecode(std::string_view& line) {
  constexpr std::string_view kShape = "00:00:00:00";
  const auto fits = [](char c, char shape) {
    return shape == '0' ? IsAsciiDigit(c) : c == ':' || c == ';' || c == '.' || c == ',';
  };
  const std::string_view label = line.substr(0, kShape.size());
  if (!std::ranges::equal(label, kShape, fits)) return std::nullopt;
  // A label of the right shape is gone whatever ParseTimecode answers: "00:00:01;15 9420" leaves "
  // 9420". Without that shape the line stays whole.
  line.remove_prefix(label.size());
  return ParseTimecode(ToUtf16(label));
}

}  // namespace drevo
