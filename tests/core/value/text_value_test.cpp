/*
 * Reads texts as each value type and renders them again, with one table of expected forms that
 * serves three tests: as it stands, under a locale with a decimal comma, and as the seed for
 * damaged input. Further tests check that a value keeps its exact content while it is read as
 * other types, and that the parsing and formatting functions beneath honour fallbacks and flags.
 */
#include "core/value/text_value.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>

#include "platform/text/utf.h"
#include "support/command.h"
#include "support/mutation.h"

namespace drevo {
namespace {

using enum ValueType;

/// A text, read as a type and rendered anew.
struct TextForm {
  // The type decides how the same characters are read. As kInt, 010 is octal and gives 8, and
  // 4294967297 keeps its low 32 bits, 1. The 20 nines first saturate at the largest 64-bit number,
  // whose low half is -1.
  ValueType type;
  std::string text;
  // In colours a decimal point makes the number in brackets a fraction: red(0.5) is 127.5 of 255,
  // rounded to 128, and red(1.0) is opaque, while red(1) is an alpha of 1.
  std::string rendered;
};

const std::string kGuidText = "{D6FC798C-B43E-43EB-B135-5F87CF93B984}";
const std::string kNullGuidText = "{00000000-0000-0000-0000-000000000000}";

// clang-format off
const TextForm kTextForms[] = {
    {kText, " as it is ", " as it is "},

    {kBool, "YES", "true"}, {kBool, "only", "true"}, {kBool, "On", "true"}, {kBool, "y", "true"},
    {kBool, "08", "true"}, {kBool, "0x10", "true"}, {kBool, "4294967296", "true"},
    {kBool, "", "false"}, {kBool, "0", "false"}, {kBool, "off", "false"}, {kBool, "-1", "false"},

    {kInt, "0x10", "16"}, {kInt, "010", "8"}, {kInt, "1e3", "1"}, {kInt, " -7 fps", "-7"}, {kInt, "TRUE", "1"},
    {kInt, "yes", "0"}, {kInt, "4294967297", "1"}, {kInt, "99999999999999999999", "-1"},
    {kUInt, "-1", "0xFFFFFFFF"}, {kUInt, "171", "0x000000AB"},
    {kInt64, "4294967296", "4294967296"}, {kInt64, "0xFFFFFFFFFFFFFFFF", "9223372036854775807"},
    {kUInt64, "-2", "0xFFFFFFFFFFFFFFFE"}, {kUInt64, "18446744073709551615", "0xFFFFFFFFFFFFFFFF"},
    {kUInt64, "true", "0x0000000000000001"},

    {kDouble, "0.1", "0.1"}, {kDouble, "300", "300.0"}, {kDouble, "1e-7", "0.0"}, {kDouble, "50%", "0.5"},
    {kDouble, "0x10", "16.0"}, {kDouble, "true", "1.0"}, {kDouble, "2,5", "2.0"}, {kDouble, "", "0.0"},
    {kDouble, "29.97002997", "29.97003"}, {kDouble, "1e22", "10000000000000000000000.0"},

    {kMeasure, "50%", "50.000%"}, {kMeasure, "2.5px", "3px"}, {kMeasure, "-2.5pt", "-3pt"}, {kMeasure, "1.5PX", "1.50"},

    {kGuid, kGuidText, kGuidText}, {kGuid, "d6fc798cb43e43ebb1355f87cf93b984", kGuidText},
    {kGuid, "d6fc798cb43e43ebb1355f87cf93b98", kNullGuidText}, {kGuid, kGuidText + "00", kNullGuidText},

    {kFourcc, "rgb24", "RGB24"}, {kFourcc, "uyvy", "UYVY"}, {kFourcc, "V210", "v210"}, {kFourcc, "aVc1", "aVc1"},
    {kFourcc, "bi_rle4", "BI_RLE4"}, {kFourcc, "RGB565", "BI_RGB"}, {kFourcc, "\x12\x01\x01\x01", "0x1010112"},

    {kColor, "#F00", "Red"}, {kColor, "FF0000", "Red"}, {kColor, "0xff0000", "Red"}, {kColor, "#1a3", "#11AA33"},
    {kColor, "red(0.5)", "Red(128)"}, {kColor, "red(1)", "Red(1)"}, {kColor, "red(1.0)", "Red"},
    {kColor, "red(300)", "Red"}, {kColor, "#80FF0000", "Red(128)"}, {kColor, "#123456", "#123456"},
    {kColor, "#123456(0)", "#123456(0)"}, {kColor, "#123456 (9)", "#123456(9)"}, {kColor, "cyan", "Aqua"},
    {kColor, "kelvaro-light", "KVL"}, {kColor, "Transparent(200)", "Black(0)"}, {kColor, "ff0000", "Black(0)"},

    {kDateTime, "2016-11-05 12:30:15.5", "2016-11-05 12:30:15.500"},
    {kDateTime, "05.11.2016 12:30", "2016-11-05 12:30:00"}, {kDateTime, "5/11/2016 1:02:03", "2016-11-05 01:02:03"},
    {kDateTime, "2016-11 12:30", "12:30:00"}, {kDateTime, "25:00:00", "01:00:00"}, {kDateTime, "45", "00:45:00"},
    {kDateTime, "1:02.25", "00:01:02.250"}, {kDateTime, "1h30m", "01:30:00"}, {kDateTime, "30s", "00:00:30"},
    {kDateTime, "5M", "00:05:00"}, {kDateTime, "0:00:59.9995", "00:01:00"}, {kDateTime, "", "00:00:00"},
};
// clang-format on

void ExpectTheTextForms() {
  for (const TextForm& form : kTextForms) {
    CTextValue value(form.text);
    // Parsing must leave the text as it was given, spaces and all; only FormatText below replaces
    // it with the rendered form.
    value.ParseAs(form.type);
    EXPECT_EQ(value.Type(), form.type);
    EXPECT_EQ(ToUtf8(value.GetText()), form.text);
    value.FormatText();
    EXPECT_EQ(ToUtf8(value.GetText()), form.rendered) << "from '" << form.text << "'";
  }
}

TEST(TextValue, ReadsAndRendersEveryType) { ExpectTheTextForms(); }

TEST(TextValue, IgnoresALocaleWithADecimalComma) {
  // Few systems have such a locale installed, so one is compiled. The categories left out earn only warnings.
  const test::ScratchDir folder;
  // The numeric category needs no characters but the comma and the full stop, so the map holds
  // just these two.
  folder.Write("charmap", "<code_set_name> ANSI_X3.4-1968\nCHARMAP\n<U002C> \\x2c\n<U002E> \\x2e\nEND CHARMAP\n");
  folder.Write("source", "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3\nEND LC_NUMERIC\n");
  test::RunCommand("cd " + test::Quote(folder.Root()) + " && localedef -c -f ./charmap -i ./source ./comma");
  // The C library looks here while setlocale loads the locale, so the variable can go again right
  // after.
  setenv("LOCPATH", folder.Root().c_str(), 1);
  setlocale(LC_NUMERIC, "comma");
  unsetenv("LOCPATH");

  ExpectTheTextForms();
  // Proves that the comma is in force. Had the locale failed to load, the table would pass without
  // testing anything.
  EXPECT_EQ(std::to_string(0.5), "0,500000");
  // The locale belongs to the whole process, so it must be put back for the tests that follow.
  setlocale(LC_NUMERIC, "C");
}

TEST(TextValue, LosesNothingWhenReadAsOtherTypes) {
  CTextValue value;
  value.Set(2.7);
  // Reading as an integer truncates the result only; the stored 2.7 is still there for GetDouble.
  EXPECT_EQ(value.GetInt(), 2);
  EXPECT_TRUE(value.GetBool());
  EXPECT_EQ(value.GetDouble(), 2.7);
  EXPECT_EQ(value.GetText(), u"2.7");

  value.Set(INT64_MIN);
  EXPECT_EQ(value.GetInt64(), INT64_MIN);
  EXPECT_EQ(value.GetText(), u"-9223372036854775808");
  // Asked again after the text was made, since rendering must not replace the number by a detour
  // through a double, for example.
  EXPECT_EQ(value.GetInt64(), INT64_MIN);

  // The text has 20 characters, so 08 is left. A measure reads it as decimal 8, although a leading
  // zero means octal for kInt.
  value.SetText(std::u16string_view(value.GetText()).substr(18));
  EXPECT_EQ(value.Get<Measure>().amount, 8);
}

TEST(TextValue, KeepsATypedValueExact) {
  CTextValue value(u"stale");
  value.Set(1e-7);
  // The rendered text loses the number, so the value must not be read back from it.
  EXPECT_EQ(value.GetText(), u"0.0");
  EXPECT_EQ(value.GetDouble(), 1e-7);
  value.Set(1e300);
  // 301 digits, the point and one zero: no exponent, and no buffer of a fixed small size would do.
  EXPECT_EQ(value.GetText().size(), 303u);
}

TEST(TextValue, SurvivesDamagedText) {
  for (const TextForm& form : kTextForms) {
    const auto render = [&](std::u16string_view text) {
      CTextValue value(text);
      value.ParseAs(form.type);
      value.FormatText();
    };
    // No result is compared. The test fails by a crash, a hang or a sanitizer's report, with 50
    // mutations asked for per text.
    test::ForEachMutation(ToUtf16(form.text), render, {.count = 50});
  }
}

TEST(ValueText, LaysValuesOutAsTheInterfacesDo) {
  EXPECT_EQ(ParseGuidText(ToUtf16(kGuidText)), MakeGuid("D6FC798C-B43E-43EB-B135-5F87CF93B984"));
  // The name is raised to upper case and packed with its first letter in the lowest byte: 59 55 59
  // 32 are Y, U, Y and 2.
  EXPECT_EQ(ParsePixelFormatName(u"yuy2"), 0x32595559u);
  EXPECT_EQ(FourccToName(0xE436EB7B), u"RGB565");
  // The top byte is zero, so there are no four characters to show and the text is empty.
  EXPECT_EQ(FourccToText(0x00595559), u"");
  EXPECT_EQ(ParseColor(u"#04010203"), (Color{.red = 1, .green = 2, .blue = 3, .alpha = 4}));
}

TEST(ValueText, HonoursTheCallersChoices) {
  constexpr Color kFallback = {1, 2, 3, 4};
  for (const auto* text : {u"", u"default", u"#", u"#zz", u"nonsense(9)"})
    EXPECT_EQ(ParseColor(text, kFallback), kFallback);
  // An alpha in brackets applies to the fallback too, and changes nothing else in it.
  for (const auto* text : {u"(0)", u"Default(0)"}) EXPECT_EQ(ParseColor(text, kFallback), (Color{1, 2, 3, 0}));

  EXPECT_EQ(ParseIntPair(u"1920x1080"), (IntPair{1920, 1080}));
  // The fallback is used only when there is no number at all; a missing second number becomes 0,
  // not 3.
  EXPECT_EQ(ParseIntPair(u"16", {4, 3}), (IntPair{16, 0}));
  EXPECT_EQ(ParseIntPair(u"auto", {4, 3}), (IntPair{4, 3}));

  // Trailing zeros go only behind the point, and not all: 100 and 1.50 stay, while 29.970 loses
  // its third decimal.
  EXPECT_EQ(FormatDoubleTrimmed(100, 0), u"100");
  EXPECT_EQ(FormatDoubleTrimmed(1.5, 2), u"1.50");
  EXPECT_EQ(FormatDoubleTrimmed(29.97002, 3), u"29.97");

  // The flag limits both directions to the time of day, so the date is parsed over and left out.
  EXPECT_EQ(ParseDateTime(u"2016-11-05 12:30", true), (DateTime{.hour = 12, .minute = 30}));
  EXPECT_EQ(FormatDateTime({.year = 2016, .hour = 12}, true), u"12:00:00");
}

}  // namespace
}  // namespace drevo
