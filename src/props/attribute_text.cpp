/*
 * Reads and writes attribute strings. ParseAttributes calls TakeAttributePair until it gives
 * nothing, each call shortening the text from the front, and stores each pair in the node.
 * SaveAttributesToText goes the other way and quotes through WriteQuotedValue.
 */
#include "props/attribute_text.h"

#include <algorithm>
#include <iterator>

#include "props/markup_text.h"
#include "props/props.h"

namespace drevo {
namespace {

/// `text` is not empty. A quote that is never closed takes all of it.
std::u16string_view TakeValue(std::u16string_view& text) {
  const char16_t quote = text.front();
  if (!IsQuote(quote)) return TakeUntil(text, IsMarkupBlank);
  text.remove_prefix(1);
  const std::u16string_view value = TakeUntil(text, [quote](char16_t c) { return c == quote; });
  // The text is empty here only if the closing quote was missing.
  if (!text.empty()) text.remove_prefix(1);
  return value;
}

}  // namespace

std::optional<AttributePair> TakeAttributePair(std::u16string_view& text) {
  for (SkipMarkupBlanks(text); !text.empty();) {
    const std::u16string_view name = TakeUntil(text, [](char16_t c) { return c == u'=' || IsMarkupBlank(c); });
    SkipMarkupBlanks(text);
    // In `a b=1` the name a is dropped and b gets 1. Blanks around the sign are allowed, so `a=
    // b=1` gives a the value b=1.
    if (!text.starts_with(u'=')) continue;
    text.remove_prefix(1);
    SkipMarkupBlanks(text);
    if (!text.empty()) return AttributePair{name, TakeValue(text)};
  }
  return std::nullopt;
}

bool ParseAttributes(const XMLNodePtr& node, std::u16string_view text, const ParseAttributesOptions& options) {
  if (!node || text.empty()) return false;
  // Replacing clears the node before any pair is read, so a text without pairs still empties it.
  if (options.mode == MergeMode::kReplace) node->ClearAttributes();

  const SetOptions store{.overwrite = options.paths || options.mode != MergeMode::kKeep, .plainName = !options.paths};
  bool anyPair = false;
  while (const std::optional<AttributePair> pair = TakeAttributePair(text)) {
    Set(node, pair->name, pair->value, store);
    if (options.names) options.names->emplace_back(pair->name);
    anyPair = true;
  }
  return anyPair;
}

void WriteQuotedValue(std::u16string& out, std::u16string_view value) {
  // A value with both kinds of quote is changed: a'b"c is written as "a'b'c".
  const char16_t quote = value.find(u'\'') == std::u16string_view::npos ? u'\'' : u'"';
  out += quote;
  std::ranges::replace_copy(value, std::back_inserter(out), quote, u'\'');
  out += quote;
}

std::u16string SaveAttributesToText(const XMLNodePtr& node, std::u16string_view prefix) {
  std::u16string out;
  if (!node) return out;
  for (const auto& [name, text] : node->GetAttributes()) {
    out.append(u" ").append(prefix).append(name).append(u"=");
    WriteQuotedValue(out, text);
  }
  return out;
}

}  // namespace drevo
