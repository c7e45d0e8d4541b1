// Comparing and searching without regard to case, whatever the host's locale. UTF-16 text folds the letters of the
// Latin, Greek, Cyrillic and Armenian alphabets; narrow text folds ASCII only. Only `ToLower` of a text allocates.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/ascii.h"

namespace drevo {

char16_t ToLowerBeyondAscii(char16_t c);

constexpr char ToLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
inline char16_t ToLower(char16_t c) { return c < 0x80 ? ToLower(static_cast<char>(c)) : ToLowerBeyondAscii(c); }

std::u16string ToLower(std::u16string_view text);

bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);

/// Negative, zero or positive as `a` sorts before, with or after `b`, by their lower-case units.
int CompareNoCase(std::u16string_view a, std::u16string_view b);

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EndsWithNoCase(std::u16string_view text, std::u16string_view suffix);

/// The position of the first occurrence at or after `from`, or `npos`.
size_t FindNoCase(std::u16string_view text, std::u16string_view wanted, size_t from = 0);

bool ContainsNoCase(std::u16string_view text, std::u16string_view wanted);
bool ContainsNoCase(std::string_view text, std::string_view wanted);

/// The order of maps whose keys ignore case. Looks up views without copying them.
struct LessNoCase {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const { return CompareNoCase(a, b) < 0; }
};

}  // namespace drevo
