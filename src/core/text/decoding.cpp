/*
 * Turns bytes of unknown encoding into UTF-16. Encodings that show themselves by a mark, a
 * declaration or zero bytes are tried first, then UTF-8, and Windows-1252 takes what is left. An
 * empty string passes between the steps as the sign to go on to the next. Resource lookup uses the
 * same detection for its rows that are not marked wide.
 */
#include "core/text/decoding.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/text/case.h"
#include "platform/text/charset.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

constexpr size_t kDeclarationReach = 4095;

/// The share of a text that is searched for zero bytes. Its end is spared: narrow text often carries a terminator.
constexpr double kUtf16SearchShare = 0.9;

enum class Charset { kUnknown, kUtf8, kUtf7 };

// Takes whatever precedes the first "?>" as the declaration, without asking how it begins. The
// name may stand anywhere in it, and UTF-8 wins if both names occur.
Charset FindDeclaredCharset(std::string_view bytes) {
  const size_t end = bytes.substr(0, kDeclarationReach).find("?>");
  if (end == bytes.npos) return Charset::kUnknown;
  const std::string_view declaration = bytes.substr(0, end);
  if (ContainsNoCase(declaration, "utf-8")) return Charset::kUtf8;
  return ContainsNoCase(declaration, "utf-7") ? Charset::kUtf7 : Charset::kUnknown;
}

struct Utf16Form {
  std::endian order;
  // Bytes to skip before decoding; stays 0 where zero bytes gave the order away and there is no
  // mark.
  size_t markSize = 0;
};

std::optional<Utf16Form> DetectUtf16(std::string_view bytes) {
  if (bytes.size() < 3) return std::nullopt;
  if (bytes.starts_with("\xFF\xFE")) return Utf16Form{std::endian::little, 2};
  if (bytes.starts_with("\xFE\xFF")) return Utf16Form{std::endian::big, 2};

  // Whole units only: 10 bytes give round(9.0) = 9, then (9 - 1) / 2 = 4 units, so the first 8
  // bytes are searched.
  const size_t units = (std::llround(static_cast<double>(bytes.size()) * kUtf16SearchShare) - 1) / 2;
  const size_t zero = bytes.substr(0, 2 * units).find('\0');
  if (zero == bytes.npos) return std::nullopt;
  // A character below U+0100 has a zero high byte. "A" is 00 41 in big-endian, with the zero at an
  // even offset, and 41 00 in little-endian, with it at an odd one.
  return Utf16Form{zero % 2 == 0 ? std::endian::big : std::endian::little};
}

std::u16string DecodeUtf16(std::string_view bytes, std::endian order) {
  const size_t high = order == std::endian::big ? 0 : 1;
  // An odd byte at the end is dropped: 5 bytes give 2 units.
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // The casts to uint8_t keep a byte above 127 from being sign-extended and spoiling the other
    // half of the unit.
    text[i] = static_cast<char16_t>(uint8_t(bytes[2 * i + high]) << 8 | uint8_t(bytes[2 * i + 1 - high]));
  }
  return text;
}

/// Decodes the encodings that must show themselves. Empty for UTF-8, which is tried in any case.
std::u16string DecodeIfRecognised(std::string_view bytes) {
  const Charset declared = FindDeclaredCharset(bytes);
  // This must precede the UTF-16 search, so that a stray zero byte cannot override a UTF-8 mark or
  // declaration.
  if (bytes.starts_with("\xEF\xBB\xBF") || declared == Charset::kUtf8) return {};
  if (bytes.starts_with("+/v") || declared == Charset::kUtf7) return DecodeUtf7(bytes).value_or(u"");
  if (const auto form = DetectUtf16(bytes)) return DecodeUtf16(bytes.substr(form->markSize), form->order);
  return {};
}

}  // namespace

std::u16string DecodeTextAutoDetect(std::string_view bytes) {
  // Empty also when UTF-7 was announced but did not decode; such text still gets its try as UTF-8.
  if (std::u16string text = DecodeIfRecognised(bytes); !text.empty()) return text;
  // UTF-7 is no further way out: what is not valid UTF-8 has a byte above 127.
  return IsValidUtf8(bytes) ? ToUtf16(bytes) : DecodeWindows1252(bytes).value_or(u"");
}

std::optional<std::u16string> LoadResourceText(std::span<const TextResource> table, std::u16string_view type,
                                               uint16_t id) {
  const auto resource = std::ranges::find_if(
      table, [&](const TextResource& row) { return row.id == id && EqualsNoCase(row.type, type); });
  if (resource == table.end() || resource->bytes.empty()) return std::nullopt;
  // Going through c_str() is what ends the text at its first zero unit; the decoded string itself
  // may run on beyond it.
  if (resource->wide) return DecodeUtf16(resource->bytes, std::endian::little).c_str();

  std::u16string text = DecodeTextAutoDetect(resource->bytes);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace drevo
