#include "props/xml/tokenizer.h"

#include <algorithm>

#include "core/text/strings.h"
#include "platform/text/case.h"
#include "props/markup_text.h"

namespace drevo {
namespace {

using Text = std::u16string_view;

constexpr Text kCommentOpening = u"<!--";
constexpr Text kInstructionOpening = u"<?";
constexpr Text kSectionOpening = u"![";

bool IsNameStop(char16_t c) {
  switch (c) {
    case u';':
    case u',':
    case u'<':
    case u'>':
    case u'/':
    case u'\\':
    case u'=': return true;
    default: return IsMarkupBlank(c);
  }
}

/// Removes and returns the first `length` characters, and drops the `closing` ones behind them. `npos` takes all.
Text Take(Text& text, size_t length, size_t closing) {
  const Text taken = text.substr(0, length);
  text.remove_prefix(std::min(text.size(), taken.size() + closing));
  return taken;
}

Text TakeThrough(Text& text, Text closing) { return Take(text, text.find(closing), closing.size()); }

void SkipComment(Text& text) { TakeThrough(text, u"-->"); }

/// Ends at a '>' outside quotes, or at "?>" anywhere: an instruction is free text and may hold a lone apostrophe.
void SkipInstruction(Text& text) {
  char16_t quote = 0;
  size_t close = kInstructionOpening.size();
  for (; close < text.size(); ++close) {
    const char16_t c = text[close];
    if (c == u'>' && (!quote || text[close - 1] == u'?')) break;
    if (c == quote) {
      quote = 0;
    } else if (!quote && IsQuote(c)) {
      quote = c;
    }
  }
  Take(text, close, 1);
}

bool SkipCommentOrInstruction(Text& text) {
  if (text.starts_with(kCommentOpening)) {
    SkipComment(text);
  } else if (text.starts_with(kInstructionOpening)) {
    SkipInstruction(text);
  } else {
    return false;
  }
  return true;
}

bool SkipDocumentType(Text& text) {
  if (!StartsWithNoCase(text, u"<!doctype")) return false;
  bool inSubset = false;
  while (!text.empty()) {
    if (SkipCommentOrInstruction(text)) continue;
    const char16_t c = text.front();
    text.remove_prefix(1);
    if (c == u'>' && !inSubset) break;
    if (c == u'[' || c == u']') inSubset = c == u'[';
    if (IsQuote(c)) TakeThrough(text, Text(&c, 1));
  }
  return true;
}

/// Leaves `text` at the '<' of the next tag, or empty, and returns the character data on the way.
std::u16string SkipToNextTag(Text& text) {
  std::u16string data;
  do {
    data += Take(text, text.find(u'<'), 0);
  } while (SkipCommentOrInstruction(text) || SkipDocumentType(text));
  return data;
}

/// `text` stands at "![". The opening ends with the next '[' of its first word, as "![CDATA[" does.
void ReadCData(Text& text, XmlTag& tag) {
  Text behind = text.substr(kSectionOpening.size());
  TakeUntil(behind, [](char16_t c) { return c == u'[' || IsNameStop(c); });
  const size_t opening = behind.starts_with(u'[') ? text.size() - behind.size() + 1 : kSectionOpening.size();
  tag.kind = XmlTagKind::kCData;
  tag.name = Take(text, opening, 0);
  tag.inner = TakeThrough(text, u"]]>");
}

/// `body` is what stands between '<' and '>', leading blanks gone.
void ReadElementTag(Text body, XmlTag& tag) {
  const bool isEnd = body.starts_with(u'/');
  if (isEnd) body.remove_prefix(1);
  SkipMarkupBlanks(body);
  tag.name = ToLower(TakeUntil(body, IsNameStop));

  if (tag.name.empty()) {
    tag.kind = XmlTagKind::kNameless;
  } else if (tag.name == u"br" || tag.name == u"tab") {
    tag.kind = XmlTagKind::kEmpty;
  } else if (isEnd) {
    tag.kind = XmlTagKind::kEnd;
  } else {
    while (!body.empty() && IsMarkupBlank(body.back())) body.remove_suffix(1);
    const bool isEmpty = body.ends_with(u'/');
    tag.kind = isEmpty ? XmlTagKind::kEmpty : XmlTagKind::kStart;
    tag.inner = body.substr(0, body.size() - isEmpty);
  }
}

}  // namespace

XmlTag XmlNextTag(Text& text) {
  XmlTag tag{.textBefore = SkipToNextTag(text)};
  if (text.empty()) return tag;
  text.remove_prefix(1);
  SkipMarkupBlanks(text);
  if (text.starts_with(kSectionOpening)) {
    ReadCData(text, tag);
  } else {
    ReadElementTag(Take(text, FindCharOutsideQuotes(text, u'>'), 1), tag);
  }
  return tag;
}

}  // namespace drevo
