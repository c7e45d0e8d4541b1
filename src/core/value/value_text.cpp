/*
 * Reads and writes booleans, numbers, integer pairs, measures and GUIDs as text. The scan
 * functions answer a value and the length they used, so a percent sign, unit or separator is
 * looked for right behind the number. The GUID reader and writer share one table of byte
 * positions, which makes each the inverse of the other.
 */
#include "core/value/value_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "core/text/strings.h"
#include "platform/text/case.h"
#include "platform/text/format.h"
#include "platform/text/number.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

using GuidBytes = std::array<uint8_t, sizeof(GUID)>;

/// Where each byte of a GUID's text lies in memory: the first three fields are little-endian numbers.
constexpr GuidBytes kGuidTextOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

bool IsTheWordTrue(std::u16string_view text) { return EqualsNoCase(text, u"true"); }

// NaN is sorted out first because the clamp would let it through, and converting NaN or an
// out-of-range double to an integer is undefined. Halves round away from zero, so 2.5 gives 3.
int32_t RoundToInt32(double value) {
  return std::isnan(value) ? 0 : static_cast<int32_t>(std::clamp<double>(std::round(value), INT32_MIN, INT32_MAX));
}

}  // namespace

bool ParseBoolText(std::u16string_view text) {
  static constexpr std::u16string_view kTrueWords[] = {u"true", u"yes", u"only", u"on", u"y"};
  // The decimal reading is for "08", which as an octal number ends after the zero.
  return IsNameInList(kTrueWords, text) || ScanInt32(text, kAutoBase).value > 0 || ScanInt32(text).value > 0;
}

int64_t ParseIntText(std::u16string_view text) { return IsTheWordTrue(text) ? 1 : ScanInt64(text, kAutoBase).value; }

uint64_t ParseUIntText(std::u16string_view text) { return IsTheWordTrue(text) ? 1 : ScanUInt64(text, kAutoBase).value; }

double ParseDoubleText(std::u16string_view text) {
  if (IsTheWordTrue(text)) return 1;
  const auto [value, length] = ScanDouble(text);
  // The sign must follow the number at once: "50 %" stays 50.
  return text.substr(length).starts_with(u'%') ? value / 100 : value;
}

std::u16string FormatDoubleTrimmed(double value, int decimals) {
  std::string text = Format("%.*f", decimals, value);
  // Without this condition a text with no decimals would lose digits of its integer part: "100"
  // would shrink to "1". With six decimals, "2.500000" becomes "2.5" and "3.000000" stops at
  // "3.0".
  if (decimals < 0 || decimals > 2) {
    while (text.ends_with('0') && !text.ends_with(".0")) text.pop_back();
  }
  return ToUtf16(text);
}

IntPair ParseIntPair(std::u16string_view text, IntPair defaults) {
  if (std::ranges::none_of(text, IsAsciiDigit)) return defaults;
  const auto [first, length] = ScanInt32(text, kAutoBase);
  // For "1920x1080" the length is 4, so the second scan starts at index 5. The comparison keeps
  // `substr` within the text when nothing follows the first number.
  return {first, length < text.size() ? ScanInt32(text.substr(length + 1), kAutoBase).value : 0};
}

Measure ParseMeasure(std::u16string_view text) {
  const auto [amount, length] = ScanDouble(text);
  const std::u16string_view unit = text.substr(length);
  if (unit.starts_with(u"%")) return {amount, Measure::Unit::kPercent};
  if (unit.starts_with(u"px")) return {amount, Measure::Unit::kPixels};
  if (unit.starts_with(u"pt")) return {amount, Measure::Unit::kPoints};
  // An unknown unit, or one set off by a space, leaves the number plain.
  return {amount};
}

std::u16string FormatMeasure(Measure measure) {
  switch (measure.unit) {
    case Measure::Unit::kPercent: return FormatWide("%.03f%%", measure.amount);
    case Measure::Unit::kPixels: return FormatWide("%dpx", RoundToInt32(measure.amount));
    case Measure::Unit::kPoints: return FormatWide("%dpt", RoundToInt32(measure.amount));
    default: return FormatWide("%.02f", measure.amount);
  }
}

GUID ParseGuidText(std::u16string_view text) {
  GuidBytes bytes{};
  size_t count = 0;
  // Moves on by one character until two hexadecimal digits stand together, then steps over both.
  // In "{D6FC" the brace is passed, and D6 goes to byte 3 and FC to byte 2. Writing the bound as
  // `i + 1` keeps an empty text from wrapping around.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) continue;
    // A seventeenth pair makes the whole text invalid instead of being ignored.
    if (count == bytes.size()) return {};
    bytes[kGuidTextOrder[count++]] = static_cast<uint8_t>(high << 4 | low);
    ++i;
  }
  return count == bytes.size() ? std::bit_cast<GUID>(bytes) : GUID{};
}

std::u16string FormatGuid(const GUID& guid) {
  const auto bytes = std::bit_cast<GuidBytes>(guid);
  std::u16string text = u"{";
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Gives groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += u'-';
    text += FormatWide("%02X", bytes[kGuidTextOrder[i]]);
  }
  return text + u'}';
}

}  // namespace drevo
