/*
 * Checks text conversion, case folding, formatting and number scanning, mostly against an
 * independent answer: the C library's towlower_l, strtoll, strtoull and strtod. Conversions are
 * tried in both directions, since bytes that are not UTF-8 must come back unchanged.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdlib>

#include "platform/text/case.h"
#include "platform/text/format.h"
#include "platform/text/number.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

TEST(Utf, ConvertsEverySequenceLength) {
  // The characters sit on the borders between lengths: U+007F is the last of one byte, U+07FF of
  // two, and U+10000 the first of four bytes and of a surrogate pair.
  const std::string narrow = "a\x7F\u0080\u07FF\u0800\uFFFD\U00010000\U0001F480\U0010FFFF";
  const std::u16string wide = u"a\x7F\u0080\u07FF\u0800\uFFFD\U00010000\U0001F480\U0010FFFF";
  EXPECT_TRUE(IsValidUtf8(narrow));
  EXPECT_EQ(ToUtf16(narrow), wide);
  EXPECT_EQ(ToUtf8(wide), narrow);
  // A lone surrogate that stands for no raw byte becomes U+FFFD; U+DC2F would stand for 0x2F,
  // which is plain ASCII.
  EXPECT_EQ(ToUtf8(u"\xD800-\xDC2F"), "\uFFFD-\uFFFD");
}

TEST(Utf, InvalidBytesSurviveTheRoundTrip) {
  // An invalid byte is carried as 0xDC00 plus its value, so 0xE9 becomes U+DCE9.
  EXPECT_EQ(ToUtf16("caf\xE9.mxf"), u"caf\xDCE9.mxf");
  // Among these are overlong forms, cut-off sequences and a value above U+10FFFF. "\xED\xB2\x80"
  // spells U+DC80 itself: were it decoded, it would come back as the single byte 0x80.
  for (const std::string bytes : {"\x80", "\xFF\xFE", "\xC0\xAF", "\xE0\x9F\xBF", "\xE2\x82", "\xE2\x82/",
                                  "\xED\xB2\x80", "\xF4\x90\x80\x80", "\xF8\x90\x80\x80", "\U0001F480\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bytes)) << testing::PrintToString(bytes);
    EXPECT_EQ(ToUtf8(ToUtf16(bytes)), bytes);
  }
}

TEST(Case, FoldsAsUnicodeDoes) {
  const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  ASSERT_TRUE(unicode);
  for (wint_t c = 0; c <= 0xFFFF; ++c) {
    const wint_t lower = ToLower(static_cast<char16_t>(c));
    // Within these ranges every fold must agree with the locale. Elsewhere a character may stay as
    // it is, but if it changes, it must change as the locale says.
    const bool mustFold =
        c < 0x130 || (c > 0x130 && c < 0x180) || (c >= 0x386 && c < 0x3CF) || (c >= 0x400 && c < 0x590);
    if (mustFold || lower != c) {
      ASSERT_EQ(lower, towlower_l(c, unicode)) << std::hex << c;
    }
  }
  freelocale(unicode);
}

TEST(Case, ComparesAndSearches) {
  EXPECT_TRUE(EqualsNoCase(u"Дерево.MXF", u"дЕРЕВО.mxf"));
  EXPECT_FALSE(EqualsNoCase("mxf", "mxf2"));
  // These two differ by 0x20, as the cases of an ASCII letter do, yet are no letters.
  EXPECT_FALSE(EqualsNoCase("[", "{"));
  EXPECT_LT(CompareNoCase(u"a", u"B"), 0);
  EXPECT_GT(CompareNoCase(u"ab", u"A"), 0);
  EXPECT_EQ(CompareNoCase(u"aB", u"Ab"), 0);
  EXPECT_TRUE(StartsWithNoCase(u"RTMP://x", u"rtmp"));
  EXPECT_EQ(FindNoCase(u"Live=1 LIVE=1", u"live=1", 1), 7u);
  EXPECT_EQ(FindNoCase(u"abc", u"C", 4), std::u16string::npos);
  EXPECT_FALSE(ContainsNoCase("abc", "cd"));
}

TEST(Format, NeverTruncates) {
  for (const int width : {1, 127, 128, 5000}) EXPECT_EQ(Format("%0*d", width, 0), std::string(width, '0'));
  EXPECT_EQ(FormatWide("%s %.1f", "é", 1.5), u"é 1.5");
}

TEST(Number, ReadsAsTheCLibraryDoes) {
  const std::string texts[] = {"",
                               " ",
                               "-",
                               "x",
                               "0",
                               "08",
                               "010",
                               " \t+12px",
                               "-0x1fz",
                               "0x",
                               "0xg",
                               "1e3",
                               "1e",
                               ".5%",
                               "-inf",
                               "1,5",
                               "2147483648",
                               "-2147483649",
                               "9223372036854775808",
                               "-9223372036854775808",
                               "18446744073709551615",
                               "18446744073709551616",
                               "-99999999999999999999",
                               "1" + std::string(300, '0') + ".5 "};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::u16string wide = ToUtf16(text);
    char* end = nullptr;
    for (const int base : {kAutoBase, 10, 16}) {
      // `end` is overwritten by each conversion that takes it, so the length is compared before
      // the next one. Out of range, strtoll saturates, and ScanInt32 must clamp further:
      // "2147483648" gives 2147483647.
      const int64_t expected = std::strtoll(text.c_str(), &end, base);
      EXPECT_EQ(ScanInt64(wide, base).value, expected);
      EXPECT_EQ(ScanInt64(text, base).length, size_t(end - text.c_str()));
      EXPECT_EQ(ScanInt32(wide, base).value, std::clamp<int64_t>(expected, INT32_MIN, INT32_MAX));
      EXPECT_EQ(ScanUInt64(wide, base).value, std::strtoull(text.c_str(), nullptr, base));
    }
    EXPECT_EQ(ScanDouble(wide).value, std::strtod(text.c_str(), &end));
    EXPECT_EQ(ScanDouble(text).length, size_t(end - text.c_str()));
  }
  // The view ends before the "34", so a scan that ran on to the terminator would give 1234.
  EXPECT_EQ(ScanDouble(std::string_view("1234", 2)).value, 12);
  // U+0131 has the low byte 0x31, the digit 1; cutting it to a char would read 11.
  EXPECT_EQ(ScanDouble(u"1\u0131").value, 1);
}

}  // namespace
}  // namespace drevo
