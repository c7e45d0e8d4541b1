/*
 * Converts by taking one code point at a time off the front of a view and appending it in the
 * other form. Bytes that are not valid UTF-8 travel between the two sides as lone low surrogates,
 * 0xDC00 plus the byte. This works because the decoder refuses surrogates encoded in UTF-8, so an
 * escape coming out of it can only mean a bad byte.
 */
#include "platform/text/utf.h"

#include <cstdint>

namespace drevo {
namespace {

constexpr char32_t kHighSurrogates = 0xD800;
constexpr char32_t kLowSurrogates = 0xDC00;
constexpr char32_t kSurrogatesPerHalf = 0x400;
constexpr char32_t kFirstPairedCodePoint = 0x10000;
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kReplacementCharacter = 0xFFFD;

// The subtraction is unsigned and wraps for smaller values, so one comparison checks both ends of
// the range.
constexpr bool IsHighSurrogate(char32_t c) { return c - kHighSurrogates < kSurrogatesPerHalf; }
constexpr bool IsLowSurrogate(char32_t c) { return c - kLowSurrogates < kSurrogatesPerHalf; }
constexpr bool IsSurrogate(char32_t c) { return IsHighSurrogate(c) || IsLowSurrogate(c); }

constexpr char32_t EscapeByte(uint8_t byte) { return kLowSurrogates + byte; }
constexpr bool IsEscapedByte(char32_t c) { return c >= EscapeByte(0x80) && c <= EscapeByte(0xFF); }

/// Removes the first character from `bytes`, which is not empty. Of an invalid sequence it takes one byte, escaped.
char32_t TakeCodePoint(std::string_view& bytes) {
  const uint8_t lead = bytes.front();
  bytes.remove_prefix(1);
  if (lead < 0x80) return lead;

  const size_t trailing = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  // Refuses a continuation byte in the lead's place, a lead that no sequence has, and a sequence
  // cut short by the end.
  if (lead < 0xC0 || lead >= 0xF8 || bytes.size() < trailing) return EscapeByte(lead);
  // Keeps the payload bits of the lead: 5, 4 or 3 of them for 1, 2 or 3 trailing bytes. E2 82 AC
  // starts with 2, then becomes 0x82 and finally 0x20AC.
  char32_t codePoint = lead & (0x3F >> trailing);
  for (const uint8_t byte : bytes.substr(0, trailing)) {
    // Only the lead has been removed so far, so the bytes after it are examined afresh as possible
    // leads.
    if ((byte & 0xC0) != 0x80) return EscapeByte(lead);
    codePoint = codePoint << 6 | (byte & 0x3F);
  }

  constexpr char32_t kSmallest[] = {0, 0x80, 0x800, kFirstPairedCodePoint};
  // C0 80 would give 0, below the 0x80 that two bytes must reach. ED B2 80 would give U+DC80,
  // which could not be told from the escape of byte 0x80.
  if (codePoint < kSmallest[trailing] || codePoint > kLastCodePoint || IsSurrogate(codePoint)) return EscapeByte(lead);
  bytes.remove_prefix(trailing);
  return codePoint;
}

/// Removes the first character from `units`, which is not empty. An unpaired surrogate is returned as it is.
char32_t TakeCodePoint(std::u16string_view& units) {
  const char32_t first = units.front();
  units.remove_prefix(1);
  if (!IsHighSurrogate(first) || units.empty() || !IsLowSurrogate(units.front())) return first;
  const char32_t second = units.front();
  units.remove_prefix(1);
  // D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  return kFirstPairedCodePoint + (first - kHighSurrogates) * kSurrogatesPerHalf + (second - kLowSurrogates);
}

// Expects a code point of 0x80 or more; its caller writes single bytes itself.
void AppendMultiByte(std::string& text, char32_t codePoint) {
  constexpr uint8_t kLeadMarks[] = {0, 0xC0, 0xE0, 0xF0};
  int trailing = codePoint >= kFirstPairedCodePoint ? 3 : codePoint >= 0x800 ? 2 : 1;
  text += static_cast<char>(kLeadMarks[trailing] | codePoint >> 6 * trailing);
  while (trailing-- > 0) text += static_cast<char>(0x80 | (codePoint >> 6 * trailing & 0x3F));
}

}  // namespace

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string text;
  // Enough for the whole result: four bytes make at most two units, and shorter sequences or bad
  // bytes make one.
  text.reserve(utf8.size());
  while (!utf8.empty()) AppendCodePoint(text, TakeCodePoint(utf8));
  return text;
}

std::u16string ToUtf16Lossy(std::string_view utf8) {
  std::u16string text;
  while (!utf8.empty()) {
    const char32_t codePoint = TakeCodePoint(utf8);
    AppendCodePoint(text, IsEscapedByte(codePoint) ? kReplacementCharacter : codePoint);
  }
  return text;
}

std::string ToUtf8(std::u16string_view utf16) {
  std::string text;
  text.reserve(utf16.size());
  while (!utf16.empty()) {
    const char32_t codePoint = TakeCodePoint(utf16);
    // Escapes must be caught here, before the surrogate test below would replace them. The low
    // eight bits of 0xDC80 are the original byte 0x80.
    if (codePoint < 0x80 || IsEscapedByte(codePoint)) {
      text += static_cast<char>(codePoint & 0xFF);
    } else {
      AppendMultiByte(text, IsSurrogate(codePoint) ? kReplacementCharacter : codePoint);
    }
  }
  return text;
}

bool IsValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    if (IsEscapedByte(TakeCodePoint(bytes))) return false;
  }
  return true;
}

void AppendCodePoint(std::u16string& text, char32_t codePoint) {
  if (codePoint < kFirstPairedCodePoint) {
    text += static_cast<char16_t>(codePoint);
    return;
  }
  const char32_t offset = codePoint - kFirstPairedCodePoint;
  // 0x1F600 leaves an offset of 0xF600, which splits into 0x3D and 0x200 and so into D83D DE00.
  text += static_cast<char16_t>(kHighSurrogates + offset / kSurrogatesPerHalf);
  text += static_cast<char16_t>(kLowSurrogates + offset % kSurrogatesPerHalf);
}

}  // namespace drevo
