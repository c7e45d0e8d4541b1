/*
 * Searches, splits, joins and classifies short texts such as name lists and property strings. The
 * splitters differ in how they treat neighbouring separators: those built on SplitAtRuns merge
 * them, while the one that splits at a substring keeps the empty token between them.
 * ClassifyPropsText rests on the search that skips quoted parts.
 */
#include "core/text/strings.h"

#include <algorithm>

#include "platform/text/case.h"
#include "platform/text/format.h"

namespace drevo {
namespace {

constexpr size_t kNowhere = std::u16string_view::npos;

int IndexOf(NameList list, NameList::iterator entry) {
  return entry == list.end() ? -1 : static_cast<int>(entry - list.begin());
}

// A run of separators counts as one, and one at the end adds no token, but one at the start gives
// an empty first token: ",a,,b," becomes "", "a", "b".
std::vector<std::u16string> SplitAtRuns(std::u16string_view text, std::u16string_view separators) {
  std::vector<std::u16string> tokens;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find_first_of(separators, start);
    tokens.emplace_back(text.substr(start, end - start));
    // After the last token `end` is npos, so this gives npos too and ends the loop.
    start = text.find_first_not_of(separators, end);
  }
  return tokens;
}

}  // namespace

int FindStringInList(NameList list, std::u16string_view name) { return IndexOf(list, std::ranges::find(list, name)); }

int FindStringInListNoCase(NameList list, std::u16string_view name) {
  return IndexOf(list, std::ranges::find_if(list, [name](auto entry) { return EqualsNoCase(entry, name); }));
}

size_t FindCharOutsideQuotes(std::u16string_view text, char16_t wanted) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Tested before the quotes are, so a quote character can itself be searched for.
    if (text[i] == wanted) return i;
    // Jumps to the matching quote, and the loop steps past it: in 'a=b'=c the '=' is found at 5,
    // not at 2.
    if (text[i] == u'\'' || text[i] == u'"') i = text.find(text[i], i + 1);
    // A quote that is never closed hides the rest of the text. Without this break ++i would wrap
    // npos to 0 and the scan would start over.
    if (i == kNowhere) break;
  }
  return kNowhere;
}

std::u16string ReplaceAllNoCase(std::u16string_view text, std::u16string_view wanted, std::u16string_view replacement) {
  std::u16string result;
  // Each round cuts the text off behind the match, so a replacement is never searched again and
  // "a" can become "aa" without looping. An empty `wanted` leaves the text as it is.
  for (size_t found; !wanted.empty() && (found = FindNoCase(text, wanted)) != kNowhere;) {
    result.append(text.substr(0, found)).append(replacement);
    text.remove_prefix(found + wanted.size());
  }
  return result.append(text);
}

std::vector<std::u16string> SplitTokensToArray(std::u16string_view text) { return SplitAtRuns(text, u" \n\r\t;,"); }

std::vector<std::u16string> SplitByCharToArray(std::u16string_view text, char16_t separator) {
  return SplitAtRuns(text, {&separator, 1});
}

std::vector<std::u16string> SplitBySubstringToArray(std::u16string_view text, std::u16string_view separator) {
  std::vector<std::u16string> tokens;
  while (!text.empty()) {
    // An empty separator gives the whole text as one token; otherwise the loop would cut off
    // nothing and never end.
    const size_t end = separator.empty() ? kNowhere : text.find(separator);
    tokens.emplace_back(text.substr(0, end));
    // "a,,b," split at "," becomes "a", "", "b": the text is used up after the last separator, so
    // no empty token follows.
    text.remove_prefix(end == kNowhere ? text.size() : end + separator.size());
  }
  return tokens;
}

std::u16string JoinStrings(std::span<const std::u16string> items, std::u16string_view separator) {
  std::u16string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

std::u16string FormatIntList(std::span<const int32_t> numbers, size_t first) {
  std::u16string text;
  // The numbers 4, 5, 6 with `first` 1 give "5, 6"; a `first` at or beyond the end gives an empty
  // text.
  for (size_t i = first; i < numbers.size(); ++i) text += FormatWide(i == first ? "%d" : ", %d", numbers[i]);
  return text;
}

PropsTextKind ClassifyPropsText(std::u16string_view text) {
  if (text.empty()) return PropsTextKind::kEmpty;
  // The '=' decides first, so markup without one outside quotes, such as <a>, is a plain value. A
  // '<' inside quotes does not turn pairs into XML.
  if (FindCharOutsideQuotes(text, u'=') == kNowhere) return PropsTextKind::kValue;
  return FindCharOutsideQuotes(text, u'<') == kNowhere ? PropsTextKind::kPairs : PropsTextKind::kXml;
}

}  // namespace drevo
