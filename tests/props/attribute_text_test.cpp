/*
 * Checks the parsing of attribute pairs from loose text, their writing back, and the parsing of
 * number lists. Trees are compared in the short form that Show produces, such as (r a=1). The last
 * test feeds damaged text to these functions and looks at no result, so it passes when they
 * return.
 */
#include "props/attribute_text.h"

#include <gtest/gtest.h>

#include "props/tree_text.h"
#include "props/value_lists.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

TEST(AttributeText, ReadsPairs) {
  const struct {
    const char16_t* text;
    ParseAttributesOptions options;
    const char* expected;
    // The expected return value: whether the text held a pair at all.
    bool anyPair = true;
  } cases[] = {
      {u"rate='1.0' speed = 2\nname=\"a 'b\"x=&amp;", {}, "(r a=old rate=1.0 speed=2 name=a 'b x=&amp;)"},
      {u"lone b='' c='open d=1", {}, "(r a=old b= c=open d=1)"},
      {u"lone b= ", {}, "(r a=old)", false},
      {u"a=1 d::gpu=2", {.mode = MergeMode::kKeep}, "(r a=1(d gpu=2))"},
      {u"a=1 d::gpu=2", {.mode = MergeMode::kKeep, .paths = false}, "(r a=old d::gpu=2)"},
      {u"A=1", {.paths = false}, "(r a=1)"},
      {u"b=1", {.mode = MergeMode::kReplace}, "(r b=1)"},
      {u"", {.mode = MergeMode::kReplace}, "(r a=old)", false},
  };
  // A word without a value is skipped, and an unclosed quote yields an empty value after which
  // parsing goes on. With paths, a=1 replaces the old value even under kKeep; without them kKeep
  // leaves it, and d::gpu becomes an ordinary attribute name.
  for (const auto& [text, options, expected, anyPair] : cases) {
    const XMLNodePtr node = Tree("<r a='old'/>");
    EXPECT_EQ(ParseAttributes(node, text, options), anyPair) << expected;
    EXPECT_EQ(Show(node), expected);
  }

  std::vector<std::u16string> names;
  ParseAttributes(CreateNode(u"r"), u"a=1 lone b::c=2", {.names = &names});
  // The word without a value is not listed, and a path is reported whole.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b::c"}));
}

TEST(AttributeText, ChoosesQuotesAndWritesNoEntities) {
  const XMLNodePtr node = CreateNode(u"r");
  Set(node, u"a", u"<&\"");
  Set(node, u"b", u"it's");
  Set(node, u"c", u"it's \"so\"");
  // Single quotes are the default, and a value that contains one gets double quotes. A value with
  // both kinds has its own double quotes turned into single ones, so it does not read back
  // unchanged.
  EXPECT_EQ(ToUtf8(SaveAttributesToText(node, u"p.")), R"( p.a='<&"' p.b="it's" p.c="it's 'so'")");
}

TEST(ValueLists, ReadNumbers) {
  using Doubles = std::vector<double>;
  // Letters that follow a number are skipped, and a run of separators counts as one.
  EXPECT_EQ(ParseDoubleList(u" 1 2.5dB,\t-3;;4 "), (Doubles{1, 2.5, -3, 4}));
  EXPECT_EQ(ParseDoubleList(u";1 x"), (Doubles{0, 1, 0}));
  EXPECT_EQ(ParseDoubleList(u""), Doubles{});

  using Ints = std::vector<int32_t>;
  // Prefixes select the base, so 010 is octal 8. A point ends an integer, which makes 1.5 two
  // entries, 1 and 5.
  EXPECT_EQ(ParseIntList(u"0x10,010,-3;1.5 "), (Ints{16, 8, -3, 1, 5}));
  EXPECT_EQ(ParseIntList(u"x5 - 2"), (Ints{0, 5, 0, 2}));
  // The second argument drops values that are already in the list.
  EXPECT_EQ(ParseIntList(u"1 2 1 2", true), (Ints{1, 2}));

  EXPECT_EQ(ParseFourInts(u""), std::nullopt);
  EXPECT_EQ(ParseFourInts(u"none"), (std::array{0, 0, 0, 0}));
  EXPECT_EQ(ParseFourInts(u"5"), (std::array{5, 5, 5, 5}));
  EXPECT_EQ(ParseFourInts(u"1 2"), (std::array{1, 2, 1, 2}));
  // One value fills all four places and two are repeated as a pair. Of three, the first also takes
  // the third place and the third goes last. A fifth is ignored.
  EXPECT_EQ(ParseFourInts(u"1 2 3"), (std::array{1, 2, 1, 3}));
  EXPECT_EQ(ParseFourInts(u"1 2 3 4 5"), (std::array{1, 2, 3, 4}));
}

TEST(AttributeText, SurvivesDamagedText) {
  const auto parse = [](std::u16string_view text) {
    const XMLNodePtr node = CreateNode(u"r");
    ParseAttributes(node, text);
    SaveAttributesToText(node);
    ParseDoubleList(text);
    ParseIntList(text, true);
  };
  ForEachMutation(u"1e5,-0x1F; a::b::c='1 2' d = \"it's\" lone e=-3.5 f=''", parse, {.count = 2000});
}

}  // namespace
}  // namespace drevo::test
