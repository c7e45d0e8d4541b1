// The characters that XML and attribute strings treat alike: blanks and quotes.
#pragma once

#include <algorithm>
#include <string_view>

namespace drevo {

/// A blank other than the space.
constexpr bool IsLineBlank(char16_t c) {
  return c == u'\n' || c == u'\r' || c == u'\t' || (c >= 0xFDD0 && c <= 0xFDEF) || c == 0xFFEE || c == 0xFFEF;
}

constexpr bool IsMarkupBlank(char16_t c) { return c == u' ' || IsLineBlank(c); }

constexpr bool IsQuote(char16_t c) { return c == u'\'' || c == u'"'; }

/// Removes from `text`, and returns, what stands before the first character that `stops`.
template <class Predicate>
constexpr std::u16string_view TakeUntil(std::u16string_view& text, Predicate stops) {
  const std::u16string_view taken(text.begin(), std::ranges::find_if(text, stops));
  text.remove_prefix(taken.size());
  return taken;
}

constexpr void SkipMarkupBlanks(std::u16string_view& text) {
  TakeUntil(text, [](char16_t c) { return !IsMarkupBlank(c); });
}

}  // namespace drevo
