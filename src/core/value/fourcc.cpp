/*
 * Translates between 32-bit format codes and names, using the code's own characters or a table for
 * codes that have none. Writing tries the characters first, reading tries the table first.
 */
#include "core/value/fourcc.h"

#include <cstring>

#include "core/text/strings.h"
#include "drevo/records.h"
#include "platform/text/case.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

constexpr size_t kFourccLength = 4;

/// A format whose code is not made of characters: a bitmap compression, or the first field of a media subtype GUID.
struct NamedCode {
  std::u16string_view name;
  uint32_t code;
  // When false, the name is written but not matched on reading: "RGB4" is then taken as four plain
  // characters, and "RGB565" gives 0.
  bool canBeAskedFor = true;
};

constexpr NamedCode kNamedCodes[] = {
    {u"ARGB32", kFourccARGB32},
    {u"RGB32", kFourccRGB32},
    {u"RGB24", kFourccRGB24},
    {u"RGB8", kFourccRGB8},
    {u"BI_RGB", 0},
    {u"BI_RLE8", 1},
    {u"BI_RLE4", 2},
    {u"BI_BITFIELDS", 3},
    {u"ARGB4444", 0x6E6415E6},
    {u"RGB1", 0xE436EB78, false},
    {u"RGB4", 0xE436EB79, false},
    {u"RGB565", kFourccRGB565, false},
    {u"RGB555", kFourccRGB555, false},
    {u"ARGB1555", 0x297C55AF, false},
};

/// Formats whose code is their name in this very case.
constexpr std::u16string_view kSpelledCodes[] = {u"YUY2", u"YVYU", u"UYVY", u"YV12", u"HDYC", u"I420",
                                                 u"Y422", u"NV12", u"Y444", u"v210", u"r210", u"MJPG"};

}  // namespace

std::u16string FourccToText(uint32_t code) {
  std::u16string text;
  // Ends after four characters at the latest, since the shifts leave 0, which is not printable.
  for (; IsAsciiPrintable(code & 0xFF); code >>= 8) text += static_cast<char16_t>(code & 0xFF);
  return text.size() == kFourccLength ? text : std::u16string();
}

std::u16string FourccToName(uint32_t code) {
  if (std::u16string text = FourccToText(code); !text.empty()) return text;
  for (const NamedCode& format : kNamedCodes) {
    if (format.code == code) return std::u16string(format.name);
  }
  return FormatWide("0x%X", code);
}

uint32_t ParsePixelFormatName(std::u16string_view name) {
  for (const NamedCode& format : kNamedCodes) {
    if (format.canBeAskedFor && EqualsNoCase(format.name, name)) return format.code;
  }
  if (name.size() != kFourccLength) return 0;

  // A known name gets its proper case, so "yuy2" becomes "YUY2"; other names keep the case they
  // came in.
  const int known = FindStringInListNoCase(kSpelledCodes, name);
  uint32_t code = 0;
  // Four characters make at least four bytes of UTF-8, enough for the copy, and the temporary
  // string lives until it is done.
  std::memcpy(&code, ToUtf8(known < 0 ? name : kSpelledCodes[known]).data(), sizeof code);
  return code;
}

}  // namespace drevo
