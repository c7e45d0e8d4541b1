// ASCII character classes for narrow and UTF-16 text alike. Unlike <cctype> they ignore the host's locale.
#pragma once

namespace drevo {

constexpr bool IsAsciiDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiUpper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiLetter(int c) { return IsAsciiUpper(c) || IsAsciiLower(c); }
constexpr bool IsAsciiPrintable(int c) { return c >= ' ' && c <= '~'; }

/// Space, tab, line feed or carriage return.
constexpr bool IsAsciiBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// The value of a hexadecimal digit of either case, or -1.
constexpr int HexDigitValue(int c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace drevo
