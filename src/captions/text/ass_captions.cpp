/*
 * Turns an ASS dialogue line into the CEA-608 pairs of one caption. The line is split at its
 * commas and its times are checked before any pair is written. The text is then decoded, stripped
 * of style commands and written between commands that clear the screen.
 */
#include "captions/text/ass_captions.h"

#include <array>

#include "captions/text/cea608_writer.h"
#include "core/text/strings.h"
#include "core/time/subtitle_time.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

// Fields count from 0. In "0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hi, you" only nine commas are
// cut, so the text keeps its own: "Hi, you".
constexpr size_t kStartField = 1;
constexpr size_t kEndField = 2;
constexpr size_t kFieldsBeforeText = 9;

/// Leaves out the style commands, such as "{\i1}". A closing brace that closes nothing ends the search.
std::u16string WithoutOverrides(std::u16string_view text) {
  std::u16string plain;
  for (;;) {
    const size_t open = text.find('{');
    const size_t close = text.find('}');
    // An opening brace that is never closed stays in the text.
    if (close == text.npos || close < open) return plain.append(text);
    plain.append(text.substr(0, open));
    text.remove_prefix(close + 1);
  }
}

}  // namespace

std::optional<DialogueCaption> ConvertAssDialogueToCea608(std::string_view line) {
  std::array<std::string_view, kFieldsBeforeText> fields;
  for (std::string_view& field : fields) {
    const size_t comma = line.find(',');
    if (comma == line.npos) return std::nullopt;
    field = line.substr(0, comma);
    line.remove_prefix(comma + 1);
  }
  const std::optional<Time> start = ParseSubtitleTime(fields[kStartField]);
  const std::optional<Time> end = ParseSubtitleTime(fields[kEndField]);
  if (!start || !end || *end < *start) return std::nullopt;

  DialogueCaption caption{*start, *end, {}};
  MCaption608Writer writer(caption.pairs);
  writer.AppendPair(kEraseDisplayedMemory);
  writer.AppendPair(kEraseNonDisplayedMemory);
  writer.AppendPair(kResumeDirectCaptioning);
  writer.AppendText(ReplaceAllNoCase(WithoutOverrides(TextToWide(line)), u"\\n", u"\n"));
  // SubtitleSchedule holds back the last kErasingPairs pairs, so these two must stay at the end
  // and match that count.
  writer.AppendPair(kEraseDisplayedMemory);
  writer.AppendPair(kEraseNonDisplayedMemory);
  return caption;
}

std::u16string TextToWide(std::string_view text) {
  if (IsValidUtf8(text)) return ToUtf16(text);
  std::u16string wide;
  // The cast prevents sign extension where char is signed: byte 0xE9 becomes U+00E9, not U+FFE9.
  for (const char byte : text) wide += static_cast<uint8_t>(byte);
  return wide;
}

}  // namespace drevo
