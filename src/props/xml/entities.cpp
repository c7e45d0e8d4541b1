#include "props/xml/entities.h"

#include <algorithm>
#include <optional>

#include "platform/text/ascii.h"
#include "platform/text/utf.h"
#include "props/markup_text.h"

namespace drevo {
namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr std::u16string_view kHardSpace = u"&nbsp;";

struct Entity {
  std::u16string_view text;
  char32_t character;
};

constexpr Entity kEntities[] = {
    {u"&lt;", U'<'},   {u"&gt;", U'>'},    {u"&amp;", U'&'},       {u"&apos;", U'\''},
    {u"&quot;", U'"'}, {kHardSpace, U' '}, {u"&copy;", U'\u00A9'}, {u"&reg;", U'\u00AE'},
};

std::optional<Entity> ReadCharacterReference(std::u16string_view text) {
  const bool isHex = text.starts_with(u"&#x");
  const int base = isHex ? 16 : 10;
  char32_t value = 0;
  for (size_t i = isHex ? 3 : 2; i < text.size(); ++i) {
    if (text[i] == u';' && value != 0) return Entity{text.substr(0, i + 1), value};
    const int digit = HexDigitValue(text[i]);
    if (digit < 0 || digit >= base) break;
    value = value * base + digit;
    if (value > kLastCodePoint) break;
  }
  return std::nullopt;
}

/// What the '&' at the front of `text` begins: an entity, a character reference, or just itself.
Entity ReadEntity(std::u16string_view text) {
  constexpr Entity kBareAmpersand = {u"&", U'&'};
  if (text.starts_with(u"&#")) return ReadCharacterReference(text).value_or(kBareAmpersand);
  for (const Entity& entity : kEntities) {
    if (text.starts_with(entity.text)) return entity;
  }
  return kBareAmpersand;
}

bool IsOnlySpaces(std::u16string_view text) { return text.find_first_not_of(u' ') == std::u16string_view::npos; }

std::u16string Escape(std::u16string_view text, std::u16string_view special) {
  std::u16string escaped;
  escaped.reserve(text.size());
  for (const char16_t c : text) {
    if (special.find(c) == std::u16string_view::npos) {
      escaped += c;
    } else {
      escaped += std::ranges::find(kEntities, c, &Entity::character)->text;
    }
  }
  return escaped;
}

}  // namespace

std::u16string DecodeEntities(std::u16string_view text) {
  std::u16string decoded;
  decoded.reserve(text.size());
  while (true) {
    decoded += TakeUntil(text, [](char16_t c) { return c == u'&'; });
    if (text.empty()) return decoded;
    const Entity entity = ReadEntity(text);
    AppendCodePoint(decoded, entity.character);
    text.remove_prefix(entity.text.size());
  }
}

std::u16string FoldCData(std::u16string_view content) {
  std::u16string folded(content);
  std::ranges::replace_if(folded, IsAsciiBlank, u' ');
  if (IsOnlySpaces(folded)) folded.clear();
  return folded;
}

std::u16string XmlUnescape(std::u16string_view text) {
  std::u16string decoded = DecodeEntities(FoldCData(text));
  if (IsOnlySpaces(decoded) && text.find(kHardSpace) == std::u16string_view::npos) decoded.clear();
  return decoded;
}

std::u16string XmlEscape(std::u16string_view text, bool quotes) { return Escape(text, quotes ? u"<>&'\"" : u"<>&"); }

std::u16string EscapeAttributeValue(std::u16string_view value) {
  const bool hasApostrophe = value.find(u'\'') != std::u16string_view::npos;
  return Escape(value, hasApostrophe ? u"<&\"" : u"<&");
}

}  // namespace drevo
