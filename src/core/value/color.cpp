/*
 * Converts colours to text and back through a table of names, with hexadecimal as the form for the
 * rest. `ParseColor` cuts the alpha off at the parenthesis first, then tries the special words,
 * the table and at last a number. Red is the highest byte in the numbers used here, unlike in the
 * word form of `Color`, so the conversions go through `ToRgb` and `FromRgb`.
 */
#include "core/value/color.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/text/case.h"
#include "platform/text/format.h"
#include "platform/text/number.h"

namespace drevo {
namespace {

constexpr uint8_t kOpaque = 255;
constexpr size_t kLongestText = 63;
constexpr size_t kLongestNumber = 13;

struct NamedColor {
  std::u16string_view name;
  uint32_t rgb;
};

/// A colour is written with its first name here; the later ones are only read.
constexpr NamedColor kNamedColors[] = {
    {u"Black", 0x000000},   {u"Maroon", 0x800000}, {u"Red", 0xFF0000},     {u"OrangeRed", 0xFF4500},
    {u"Green", 0x008000},   {u"Olive", 0x808000},  {u"Orange", 0xFFA500},  {u"Lime", 0x00FF00},
    {u"Yellow", 0xFFFF00},  {u"Brown", 0x8B4513},  {u"Navy", 0x000080},    {u"Purple", 0x800080},
    {u"Teal", 0x008080},    {u"Grey", 0x808080},   {u"Pink", 0xFF8080},    {u"KV", 0x06548A},
    {u"KVL", 0x0090B2},     {u"Silver", 0xC0C0C0}, {u"Blue", 0x0000FF},    {u"Magenta", 0xFF00FF},
    {u"Aqua", 0x00FFFF},    {u"White", 0xFFFFFF},  {u"kelvaro", 0x06548A}, {u"kelvaro-light", 0x0090B2},
    {u"kvlight", 0x0090B2}, {u"cyan", 0x00FFFF},
};

uint32_t ToRgb(Color color) { return color.red << 16 | color.green << 8 | color.blue; }

Color FromRgb(uint32_t rgb, uint8_t alpha) {
  return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), alpha};
}

/// `text` is what follows the opening parenthesis: 0 to 255, or a fraction.
uint8_t ParseAlpha(std::u16string_view text) {
  double alpha = ScanDouble(text).value;
  // A value below 1 or with a point is a fraction: "0.5" gives 127.5, rounded to 128, and "1.0" is
  // opaque, whereas "1" stays 1 of 255.
  if (alpha < 1 || text.find(u'.') != text.npos) alpha *= kOpaque;
  // Negative values and NaN end as 0, and anything above 255 as 255, so the cast stays in range.
  return alpha > 0 ? static_cast<uint8_t>(std::min<double>(std::round(alpha), kOpaque)) : 0;
}

/// The number of a colour, with its length counted as if hexadecimal digits always followed "0x".
Scanned<uint64_t> ScanColorNumber(std::u16string_view text) {
  // Two leading digits of this kind make the text hexadecimal without a prefix, so "123456" is
  // 0x123456 and not decimal. "0x" fails at the 'x' and is left to the automatic base, as are
  // lower-case letters.
  const auto isBareDigit = [](char16_t c) { return HexDigitValue(c) >= 0 && !IsAsciiLower(c); };
  if (text.starts_with(u'#')) {
    text.remove_prefix(1);
  } else if (text.size() < 2 || !isBareDigit(text[0]) || !isBareDigit(text[1])) {
    return ScanUInt64(text.substr(0, kLongestNumber), kAutoBase);
  }
  const auto isDigit = [](char16_t c) { return HexDigitValue(c) >= 0; };
  const size_t digits = std::min<size_t>(std::ranges::find_if_not(text, isDigit) - text.begin(), kLongestNumber);
  if (digits == 0) return {};
  // Counting two more for "0x" lets the caller tell the short, full and alpha forms apart by one
  // length, whichever prefix was written.
  return {ScanUInt64(text.substr(0, digits), 16).value, sizeof "0x" - 1 + digits};
}

std::optional<Color> ParseColorNumber(std::u16string_view text, uint8_t alpha) {
  constexpr size_t kShortForm = sizeof "0xRGB" - 1;
  constexpr size_t kFullForm = sizeof "0xRRGGBB" - 1;
  const auto [value, length] = ScanColorNumber(text);
  const auto number = static_cast<uint32_t>(value);
  if (length == 0) return std::nullopt;
  // Spreads three digits over three bytes and doubles each one by the factor 0x11: 0xF80 becomes
  // 0x0F0800 and then 0xFF8800.
  if (length <= kShortForm)
    return FromRgb(((number & 0xF00) << 8 | (number & 0xF0) << 4 | (number & 0xF)) * 0x11, alpha);
  // With more than six digits the top byte is the alpha and overrides one in parentheses:
  // "#80FF0000" is red with alpha 128.
  return FromRgb(number, length <= kFullForm ? alpha : static_cast<uint8_t>(number >> 24));
}

}  // namespace

std::u16string_view ColorToName(Color color) {
  const NamedColor* named = std::ranges::find(kNamedColors, ToRgb(color), &NamedColor::rgb);
  return named == std::end(kNamedColors) ? std::u16string_view() : named->name;
}

std::u16string FormatColor(Color color) {
  std::u16string text(ColorToName(color));
  if (text.empty()) text = FormatWide("#%06X", ToRgb(color));
  if (color.alpha != kOpaque) text += FormatWide("(%d)", color.alpha);
  return text;
}

Color ParseColor(std::u16string_view text, Color fallback) {
  text = text.substr(0, kLongestText);
  const size_t parenthesis = text.find(u'(');
  const bool hasAlpha = parenthesis != text.npos;
  const uint8_t alpha = hasAlpha ? ParseAlpha(text.substr(parenthesis + 1)) : kOpaque;
  const std::u16string_view name = text.substr(0, parenthesis);

  // "Default(128)" keeps the colour of `fallback` but not its alpha; without parentheses both are
  // kept.
  if (name.empty() || EqualsNoCase(name, u"Default")) return hasAlpha ? FromRgb(ToRgb(fallback), alpha) : fallback;
  if (EqualsNoCase(name, u"Transparent")) return {};
  for (const NamedColor& named : kNamedColors) {
    if (EqualsNoCase(name, named.name)) return FromRgb(named.rgb, alpha);
  }
  // When the number can't be read either, an alpha in the text is dropped and `fallback` is
  // returned whole.
  return ParseColorNumber(name, alpha).value_or(fallback);
}

}  // namespace drevo
