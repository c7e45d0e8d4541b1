// Searching, splitting and joining the texts of options and properties.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drevo {

using NameList = std::span<const std::u16string_view>;

/// The index of the first equal entry, or -1.
int FindStringInList(NameList list, std::u16string_view name);
int FindStringInListNoCase(NameList list, std::u16string_view name);

/// Ignores case.
inline bool IsNameInList(NameList list, std::u16string_view name) { return FindStringInListNoCase(list, name) >= 0; }

/// The position of the first `wanted` that is not between two ' or two ", or `npos`. An opening quote can be found.
size_t FindCharOutsideQuotes(std::u16string_view text, char16_t wanted);

/// What is put in is not searched again.
std::u16string ReplaceAllNoCase(std::u16string_view text, std::u16string_view wanted, std::u16string_view replacement);

/// Splits at runs of blanks, ';' and ','. A leading run gives an empty first token, a trailing run gives none.
std::vector<std::u16string> SplitTokensToArray(std::u16string_view text);

/// As `SplitTokensToArray`, at runs of one character.
std::vector<std::u16string> SplitByCharToArray(std::u16string_view text, char16_t separator);

/// Splits at each `separator`, so two in a row give an empty token. One at the very end gives none.
std::vector<std::u16string> SplitBySubstringToArray(std::u16string_view text, std::u16string_view separator);

/// Empty items keep their place: "a,,b".
std::u16string JoinStrings(std::span<const std::u16string> items, std::u16string_view separator);

/// The numbers from index `first` on, as "1, 2, 3".
std::u16string FormatIntList(std::span<const int32_t> numbers, size_t first = 0);

enum class PropsTextKind {
  kValue,  ///< No '=' outside quotes.
  kPairs,  ///< A list of name=value pairs.
  kXml,    ///< Both '=' and '<' outside quotes.
  kEmpty
};

/// Tells how a text that a host hands to a property is to be read.
PropsTextKind ClassifyPropsText(std::u16string_view text);

}  // namespace drevo
