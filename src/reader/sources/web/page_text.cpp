#include "reader/sources/web/page_text.h"

#include <algorithm>
#include <optional>

#include "platform/text/ascii.h"
#include "platform/text/number.h"

namespace drevo {
namespace {

struct Entity {
  std::string_view name;
  char32_t character;
};

// clang-format off
constexpr Entity kEntities[] = {
    {"AElig", 0xC6}, {"Aacute", 0xC1}, {"Acirc", 0xC2}, {"Agrave", 0xC0}, {"Aring", 0xC5}, {"Atilde", 0xC3},
    {"Auml", 0xC4}, {"Ccedil", 0xC7}, {"Dagger", 0x2021}, {"ETH", 0xD0}, {"Eacute", 0xC9}, {"Ecirc", 0xCA},
    {"Egrave", 0xC8}, {"Euml", 0xCB}, {"Iacute", 0xCD}, {"Icirc", 0xCE}, {"Igrave", 0xCC}, {"Iuml", 0xCF},
    {"Ntilde", 0xD1}, {"OElig", 0x152}, {"Oacute", 0xD3}, {"Ocirc", 0xD4}, {"Ograve", 0xD2}, {"Oslash", 0xD8},
    {"Otilde", 0xD5}, {"Ouml", 0xD6}, {"Scaron", 0x160}, {"THORN", 0xDE}, {"Uacute", 0xDA}, {"Ucirc", 0xDB},
    {"Ugrave", 0xD9}, {"Uuml", 0xDC}, {"Yacute", 0xDD}, {"Yuml", 0x178}, {"aacute", 0xE1}, {"acirc", 0xE2},
    {"acute", 0xB4}, {"aelig", 0xE6}, {"agrave", 0xE0}, {"amp", 0x26}, {"apos", 0x27}, {"aring", 0xE5},
    {"atilde", 0xE3}, {"auml", 0xE4}, {"bdquo", 0x201E}, {"brvbar", 0xA6}, {"ccedil", 0xE7}, {"cedil", 0xB8},
    {"cent", 0xA2}, {"circ", 0x2C6}, {"copy", 0xA9}, {"curren", 0xA4}, {"dagger", 0x2020}, {"deg", 0xB0},
    {"divide", 0xF7}, {"eacute", 0xE9}, {"ecirc", 0xEA}, {"egrave", 0xE8}, {"eth", 0xF0}, {"euml", 0xEB},
    {"euro", 0x20AC}, {"frac12", 0xBD}, {"frac14", 0xBC}, {"frac34", 0xBE}, {"gt", 0x3E}, {"hellip", 0x2026},
    {"iacute", 0xED}, {"icirc", 0xEE}, {"iexcl", 0xA1}, {"igrave", 0xEC}, {"iquest", 0xBF}, {"iuml", 0xEF},
    {"laquo", 0xAB}, {"ldquo", 0x201C}, {"lsaquo", 0x2039}, {"lsquo", 0x2018}, {"lt", 0x3C}, {"macr", 0xAF},
    {"mdash", 0x2014}, {"micro", 0xB5}, {"middot", 0xB7}, {"nbsp", 0xA0}, {"ndash", 0x2013}, {"not", 0xAC},
    {"ntilde", 0xF1}, {"oacute", 0xF3}, {"ocirc", 0xF4}, {"oelig", 0x153}, {"ograve", 0xF2}, {"ordf", 0xAA},
    {"ordm", 0xBA}, {"oslash", 0xF8}, {"otilde", 0xF5}, {"ouml", 0xF6}, {"para", 0xB6}, {"permil", 0x2030},
    {"plusmn", 0xB1}, {"pound", 0xA3}, {"quot", 0x22}, {"raquo", 0xBB}, {"rdquo", 0x201D}, {"reg", 0xAE},
    {"rsaquo", 0x203A}, {"rsquo", 0x2019}, {"sbquo", 0x201A}, {"scaron", 0x161}, {"sect", 0xA7}, {"shy", 0xAD},
    {"sup1", 0xB9}, {"sup2", 0xB2}, {"sup3", 0xB3}, {"szlig", 0xDF}, {"thorn", 0xFE}, {"tilde", 0x2DC},
    {"times", 0xD7}, {"trade", 0x2122}, {"uacute", 0xFA}, {"ucirc", 0xFB}, {"ugrave", 0xF9}, {"uml", 0xA8},
    {"uuml", 0xFC}, {"yacute", 0xFD}, {"yen", 0xA5}, {"yuml", 0xFF},
};
// clang-format on
static_assert(std::ranges::is_sorted(kEntities, {}, &Entity::name));

/// Enough for any name, and for a number with some leading zeros.
constexpr size_t kLongestReference = 16;
/// What four bytes of UTF-8 can hold.
constexpr int64_t kLargestCharacter = 0x1FFFFF;

/// What the text between '&' and ';' stands for.
std::optional<char32_t> CharacterOf(std::string_view reference) {
  if (!reference.starts_with('#')) {
    const auto found = std::ranges::lower_bound(kEntities, reference, {}, &Entity::name);
    return found != std::end(kEntities) && found->name == reference ? std::optional(found->character) : std::nullopt;
  }
  reference.remove_prefix(1);
  const int64_t number = std::ranges::all_of(reference, IsAsciiDigit) ? ScanInt64(reference).value : 0;
  return number > 0 && number <= kLargestCharacter ? std::optional<char32_t>(number) : std::nullopt;
}

void AppendUtf8(std::string& text, char32_t character) {
  constexpr uint8_t kLeadBits[] = {0x00, 0xC0, 0xE0, 0xF0};
  const int following = (character >= 0x80) + (character >= 0x800) + (character >= 0x10000);
  text += static_cast<char>(kLeadBits[following] | character >> 6 * following);
  for (int i = following - 1; i >= 0; --i) text += static_cast<char>(0x80 | (character >> 6 * i & 0x3F));
}

}  // namespace

std::string DecodeUri(std::string_view text) {
  std::string decoded;
  while (!text.empty()) {
    const bool escape = text.size() >= 3 && text.front() == '%';
    decoded += escape ? static_cast<char>(ScanInt32(text.substr(1, 2), 16).value) : text.front();
    text.remove_prefix(escape ? 3 : 1);
  }
  return decoded;
}

std::string ResolveXmlEntities(std::string_view text) {
  std::string resolved;
  while (!text.empty()) {
    const size_t end = text.front() == '&' ? text.substr(0, kLongestReference).find(';') : text.npos;
    if (const auto character = end != text.npos ? CharacterOf(text.substr(1, end - 1)) : std::nullopt) {
      AppendUtf8(resolved, *character);
      text.remove_prefix(end + 1);
    } else {
      resolved += text.front();
      text.remove_prefix(1);
    }
  }
  return resolved;
}

}  // namespace drevo
