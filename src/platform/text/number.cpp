/*
 * Reads integers in two stages, first into a sign, a 64-bit magnitude and a length, then into the
 * range of the wanted type. Doubles are left to strtod, which gets a terminated narrow copy of the
 * characters that could belong to the number. Both ways serve narrow and UTF-16 text through
 * templates.
 */
#include "platform/text/number.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/text/ascii.h"
#include "platform/text/c_locale.h"

namespace drevo {
namespace {

constexpr bool IsWhiteSpace(int c) { return IsAsciiBlank(c) || c == '\v' || c == '\f'; }

constexpr bool CanOccurInDouble(int c) {
  return IsAsciiDigit(c) || IsAsciiLetter(c) || c == '.' || c == '+' || c == '-';
}

/// An integer as it was written, before it is fitted into a type.
struct WrittenInteger {
  // Without the sign, so that the magnitude of the lowest signed value fits as well.
  uint64_t magnitude = 0;  ///< UINT64_MAX after an overflow.
  bool negative = false;
  bool overflow = false;
  size_t length = 0;
};

template <class View>
WrittenInteger ReadInteger(View text, int base) {
  // Reads 0 past the end, which is no space, sign or digit, so the scan stops there without bounds
  // checks of its own.
  const auto at = [text](size_t i) -> int { return i < text.size() ? text[i] : 0; };
  WrittenInteger number;
  size_t i = 0;
  while (IsWhiteSpace(at(i))) ++i;
  number.negative = at(i) == '-';
  if (number.negative || at(i) == '+') ++i;

  // The prefix counts only with a digit behind it: "0xg" is the number 0 with a length of 1.
  const bool hasHexPrefix = at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') && HexDigitValue(at(i + 2)) >= 0;
  if (base == kAutoBase) base = hasHexPrefix ? 16 : at(i) == '0' ? 8 : 10;
  if (base == 16 && hasHexPrefix) i += 2;

  // The length is set only after a digit, so a lone sign leaves it at 0. Digits are still consumed
  // after an overflow, so that the length covers the whole number.
  for (int digit; (digit = HexDigitValue(at(i))) >= 0 && digit < base; number.length = ++i) {
    number.overflow |= __builtin_mul_overflow(number.magnitude, base, &number.magnitude);
    number.overflow |= __builtin_add_overflow(number.magnitude, digit, &number.magnitude);
  }
  if (number.overflow) number.magnitude = UINT64_MAX;
  return number;
}

template <class T>
Scanned<T> ToSigned(const WrittenInteger& number) {
  // One more on the negative side: for 32 bits the limit is 2147483647, or 2147483648 after a
  // minus. "-3000000000" is thus cut to 2147483648 and negated to the lowest value.
  const uint64_t limit = uint64_t{std::numeric_limits<T>::max()} + number.negative;
  const uint64_t magnitude = std::min(number.magnitude, limit);
  return {static_cast<T>(number.negative ? -magnitude : magnitude), number.length};
}

Scanned<uint64_t> ToUnsigned(const WrittenInteger& number) {
  // "-1" gives UINT64_MAX by wrapping. After an overflow the sign is ignored, as negating
  // UINT64_MAX would give 1.
  return {number.negative && !number.overflow ? -number.magnitude : number.magnitude, number.length};
}

template <class View>
Scanned<double> ReadDouble(View text) {
  const auto first = std::find_if_not(text.begin(), text.end(), IsWhiteSpace);
  // May take in too much, as in "1.5kg"; strtod decides where the number ends. What passes is
  // ASCII, so narrowing UTF-16 units loses nothing.
  const auto last = std::find_if_not(first, text.end(), CanOccurInDouble);

  char brief[64] = {};
  std::string lengthy;
  const char* terminated = brief;
  // Strictly less, which keeps a zero at the end of `brief` as the terminator.
  if (last - first < std::ssize(brief)) {
    std::copy(first, last, brief);
  } else {
    terminated = lengthy.assign(first, last).c_str();
  }

  const ScopedCLocale locale;
  char* end = nullptr;
  const double value = std::strtod(terminated, &end);
  if (end == terminated) return {};
  // Adds the white space that was skipped before copying: " 1.5kg" gives 1 + 3 = 4.
  return {value, static_cast<size_t>((first - text.begin()) + (end - terminated))};
}

}  // namespace

Scanned<int32_t> ScanInt32(std::u16string_view text, int base) { return ToSigned<int32_t>(ReadInteger(text, base)); }
Scanned<int32_t> ScanInt32(std::string_view text, int base) { return ToSigned<int32_t>(ReadInteger(text, base)); }

Scanned<int64_t> ScanInt64(std::u16string_view text, int base) { return ToSigned<int64_t>(ReadInteger(text, base)); }
Scanned<int64_t> ScanInt64(std::string_view text, int base) { return ToSigned<int64_t>(ReadInteger(text, base)); }

Scanned<uint64_t> ScanUInt64(std::u16string_view text, int base) { return ToUnsigned(ReadInteger(text, base)); }
Scanned<uint64_t> ScanUInt64(std::string_view text, int base) { return ToUnsigned(ReadInteger(text, base)); }

Scanned<double> ScanDouble(std::u16string_view text) { return ReadDouble(text); }
Scanned<double> ScanDouble(std::string_view text) { return ReadDouble(text); }

}  // namespace drevo
