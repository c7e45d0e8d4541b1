/*
 * Compares the splitting, joining, searching, replacing and classifying functions with literal
 * results, mostly at their edges: empty input, adjacent separators and differing case.
 */
#include "core/text/strings.h"

#include <gtest/gtest.h>

namespace drevo {
namespace {

using Tokens = std::vector<std::u16string>;

TEST(Strings, SplitsAndJoins) {
  EXPECT_EQ(SplitTokensToArray(u"one;, two\r\n\t"), (Tokens{u"one", u"two"}));
  EXPECT_EQ(SplitTokensToArray(u"  one"), (Tokens{u"", u"one"}));
  EXPECT_EQ(SplitTokensToArray(u""), Tokens());
  // Here a run of separators counts as one, so the pair before c leaves no empty token, though a
  // leading separator does. The substring splitter below keeps the empty token between two
  // adjacent separators.
  EXPECT_EQ(SplitByCharToArray(u"|a b||c|", u'|'), (Tokens{u"", u"a b", u"c"}));
  EXPECT_EQ(SplitBySubstringToArray(u"::a:b::::c::", u"::"), (Tokens{u"", u"a:b", u"", u"c"}));
  EXPECT_EQ(SplitBySubstringToArray(u"ab", u""), Tokens{u"ab"});
  EXPECT_EQ(JoinStrings(Tokens{u"", u"a", u"", u"b"}, u","), u",a,,b");
}

TEST(Strings, SearchesAndReplaces) {
  constexpr std::u16string_view kNames[] = {u"mov", u"ts", u"mxf", u"MXF"};
  EXPECT_EQ(FindStringInListNoCase(kNames, u"MXF"), 2);
  EXPECT_EQ(FindStringInList(kNames, u"MXF"), 3);
  EXPECT_EQ(FindStringInList(kNames, u"mx"), -1);
  EXPECT_TRUE(IsNameInList(kNames, u"MOV"));
  EXPECT_FALSE(IsNameInList({}, u""));
  // The replacement contains the pattern, so the search must go on after the inserted text or it
  // would never end.
  EXPECT_EQ(ReplaceAllNoCase(u"Ab-aB-a", u"ab", u"abab"), u"abab-abab-a");
  EXPECT_EQ(ReplaceAllNoCase(u"ab", u"", u"x"), u"ab");
}

TEST(Strings, ClassifiesPropertyTexts) {
  using enum PropsTextKind;
  // Quotes hide what they enclose: a='<x=y>' is one pair, and neither XML nor two.
  const std::pair<std::u16string_view, PropsTextKind> cases[] = {
      {u"", kEmpty},         {u"abc", kValue},     {u"'a=b'", kValue},   {u"\"it's a=b\"", kValue},
      {u"it's a=b", kValue}, {u"<bare/>", kValue}, {u"a=1 b=2", kPairs}, {u"a='<x=y>'", kPairs},
      {u"<n a='1'/>", kXml},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(ClassifyPropsText(text), kind) << testing::PrintToString(text);
}

}  // namespace
}  // namespace drevo
