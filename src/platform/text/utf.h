// Conversion between UTF-8, the form of all narrow text, and UTF-16, the form of text at the interfaces.
#pragma once

#include <string>
#include <string_view>

namespace drevo {

/// A view of zero-terminated text that may be null; null is empty.
constexpr std::u16string_view ViewOf(const char16_t* text) { return text ? text : std::u16string_view(); }
constexpr std::string_view ViewOf(const char* text) { return text ? text : std::string_view(); }

/// Never fails: a byte that is not valid UTF-8 becomes U+DC80..U+DCFF, which `ToUtf8` turns back into that byte, so
/// every file name survives the round trip.
std::u16string ToUtf16(std::string_view utf8);

/// For text that is shown rather than opened: a byte that is not valid UTF-8 becomes U+FFFD.
std::u16string ToUtf16Lossy(std::string_view utf8);

/// Never fails: an unpaired surrogate that does not stand for a byte (see `ToUtf16`) becomes U+FFFD.
std::string ToUtf8(std::u16string_view utf16);

/// False for stray bytes, overlong forms, surrogates and code points beyond U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

/// Appends one unit, or a surrogate pair. `codePoint` is at most U+10FFFF.
void AppendCodePoint(std::u16string& text, char32_t codePoint);

}  // namespace drevo
