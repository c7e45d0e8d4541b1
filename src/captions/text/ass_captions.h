// Turns the "Dialogue:" line in which FFmpeg hands out every text subtitle into closed captions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drevo/records.h"

namespace drevo {

inline constexpr std::string_view kAssDialoguePrefix = "Dialogue:";

/// How many pairs at the end of a dialogue's caption take it off the screen.
inline constexpr size_t kErasingPairs = 2;

struct DialogueCaption {
  Time start = 0;
  Time end = 0;
  std::vector<uint8_t> pairs;
};

/// `line` is what follows the prefix. Nothing when it lacks a field, or its times are unreadable or out of order.
std::optional<DialogueCaption> ConvertAssDialogueToCea608(std::string_view line);

/// As UTF-8 if it is that, and otherwise a character for each byte.
std::u16string TextToWide(std::string_view text);

}  // namespace drevo
