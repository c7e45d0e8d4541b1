/*
 * Exercises reading, writing, finding and removing attributes and nodes by path, on small trees
 * built in memory. A typical test changes a tree through the free functions and compares the
 * one-line text from Show with the expected one, so a stray node or attribute fails it as well as
 * a wrong value. In a path the leading parts name nodes; the last part names an attribute for Set
 * and Get, and a node for GetNode and its relatives.
 */
#include "props/props.h"

#include <gtest/gtest.h>

#include "props/allocations.h"
#include "props/props_holder.h"
#include "props/tree_text.h"

namespace drevo::test {
namespace {

TEST(Props, StoresEveryTypeAndReadsItAsAnyOther) {
  const XMLNodePtr root = CreateNode(u"r");
  Set(root, u"b", true);
  Set(root, u"byte", uint8_t{200});
  Set(root, u"i", -5);
  // An unsigned 32-bit value is kept as eight hexadecimal digits, unlike the signed and the 8-bit
  // ones, which are kept in decimal.
  Set(root, u"u", 255u);
  Set(root, u"big", int64_t{-5'000'000'000});
  Set(root, u"d", 2.75);
  Set(root, u"hex", u"0x10");
  Set(root, u"utf8", "caf\xC3\xA9");
  Set(root, u"empty", u"");
  EXPECT_EQ(Show(root), "(r b=true byte=200 i=-5 u=0x000000FF big=-5000000000 d=2.75 hex=0x10 utf8=café empty=)");

  // Names are matched without regard to case, and the stored text is converted to the type asked
  // for: "true" reads as 1, "0x10" as 16, and "2.75" as 2 for an int.
  EXPECT_EQ(Get(root, u"B", 0), 1);
  EXPECT_EQ(Get(root, u"hex", 0), 16);
  EXPECT_EQ(Get(root, u"d", 0), 2);
  EXPECT_EQ(Get(root, u"d", 0.0), 2.75);
  EXPECT_EQ(Get<int64_t>(root, u"big"), -5'000'000'000);
  EXPECT_EQ(Get<uint32_t>(root, u"u"), 255u);
  // An empty attribute is still present: it reads as zero or as empty text, and only a missing one
  // yields the fallback.
  EXPECT_EQ(TryGet<uint64_t>(root, u"empty"), 0u);
  EXPECT_EQ(Get(root, u"empty", u"fallback"), u"");
  EXPECT_EQ(Get(root, u"absent", u"fallback"), u"fallback");
  EXPECT_EQ(TryGet<int>(root, u"absent::i"), std::nullopt);

  constexpr std::u16string_view kWords[] = {u"false", u"TRUE"};
  // The result is the index of the matching word, whatever its case: "true" matches "TRUE" at 1.
  EXPECT_EQ(GetAttrEnum(root, u"b", kWords), 1);
  EXPECT_EQ(GetAttrEnum(root, u"i", kWords), std::nullopt);
}

TEST(Props, ANullNodeHasNothingAndTakesNothing) {
  EXPECT_EQ(Get(nullptr, u"a::b", 7), 7);
  EXPECT_FALSE(Set(nullptr, u"a", 1));
  EXPECT_FALSE(HasAttr(nullptr, u"a") || RemoveAttr(nullptr, u"a") || RemoveNode(nullptr, u"a"));
  EXPECT_FALSE(GetOrCreateNode(nullptr, u"a") || AddChildByPath(nullptr, u"a") || FindNthNode(nullptr, u"a", 1));
  EXPECT_FALSE(SetTextByPath(nullptr, u"a", u"text"));
}

TEST(Props, OnlyDoubleColonsCutAPath) {
  // The cut falls on the first two colons, so "a:::b" leaves ":b" as the attribute. Parts may be
  // empty: "a::::b" passes through a node with an empty name.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"decoder.quicksync", "(r decoder.quicksync=2)"},
      {u"a:b", "(r a:b=2)"},
      {u"x::y::z", "(r(x(y z=2)))"},
      {u"a:::b", "(r(a :b=2))"},
      {u"::a", "(r( a=2))"},
      {u"a::::b", "(r(a( b=2)))"},
      {u"a::", "(r(a =2))"},
  };
  for (const auto& [path, expected] : cases) {
    const XMLNodePtr root = CreateNode(u"r");
    Set(root, path, 1);
    // The second write has to reach the same attribute; if the path were resolved differently,
    // Show would list a second node or attribute.
    Set(root, path, 2);
    EXPECT_EQ(Show(root), expected);
    EXPECT_EQ(Get(root, path, 0), 2) << expected;
    EXPECT_TRUE(RemoveAttr(root, path) && !HasAttr(root, path)) << expected;
  }
}

TEST(Props, SetHeedsItsOptions) {
  const XMLNodePtr root = Tree("<r a='1' b='2'/>");
  EXPECT_FALSE(Set(root, u"a", 9, {.overwrite = false}));
  EXPECT_FALSE(Set(root, u"x::a", 9, {.createNodes = false}));
  EXPECT_FALSE(Set(root, u"c", 9, {.createAttr = false}));
  // There are two attributes at this point, so position 3 lies past the end and the call is
  // refused.
  EXPECT_FALSE(Set(root, u"c", 9, {.position = 3}));
  EXPECT_TRUE(Set(root, u"c", 3, {.position = 0}));
  // A position places only a new attribute: b exists, so it keeps its place and its spelling and
  // just takes the value 4.
  EXPECT_TRUE(Set(root, u"B", 4, {.position = 0}));
  EXPECT_TRUE(Set(root, u"a", true, {.createAttr = false}));
  EXPECT_TRUE(Set(root, u"x::y", 5, {.plainName = true}));
  EXPECT_EQ(Show(root), "(r c=3 a=true b=4 x::y=5)");

  EXPECT_TRUE(Set(root, u"", 6));
  EXPECT_EQ(root->GetAttrCount(), 5);
  EXPECT_FALSE(HasAttr(root, u"") || root->GetAttrAt(4));
}

TEST(Props, FindsCreatesAndRemovesNodes) {
  const XMLNodePtr root = Tree("<r><m><period n='0'/>t<period n='1'/></m></r>");
  EXPECT_EQ(Show(FindNthNode(root, u"M::Period", 1)), "(period n=1)");
  EXPECT_FALSE(FindNthNode(root, u"m::period", 2));
  EXPECT_EQ(GetNode(root, u""), root);

  // When only the last part is missing, FindNode returns the node it reached and the part left
  // over. When an earlier part is missing, there is no parent at all.
  const WalkResult lastMissing = root->FindNode(u"m::z");
  EXPECT_EQ(lastMissing.parent, GetNode(root, u"m"));
  EXPECT_EQ(lastMissing.remainder, u"z");
  EXPECT_FALSE(root->FindNode(u"y::z").parent);

  EXPECT_TRUE(RemoveNode(root, u"m::period"));
  EXPECT_FALSE(RemoveNode(root, u"") || RemoveNode(root, u"m::z") || SetTextByPath(root, u"z", u"no", false));
  // Position 0 applies to the child being added, which goes before the text and the remaining
  // period. AddChildByPath adds a node even though one of that name exists.
  AddChildByPath(root, u"m::period", u"new", 0);
  GetOrCreateNode(root, u"first::inner", 0);
  SetTextByPath(root, u"last", u"text");
  EXPECT_EQ(Show(root), "(r(first(inner))(m(period[new])[t](period n=1))(last[text]))");
}

TEST(Props, APathCannotNestDeeplyEnoughToOverflowTheStack) {
  const XMLNodePtr root = CreateNode(u"r");
  EXPECT_FALSE(Set(root, ToUtf16(Repeat("a::", 100'000) + "x"), 1));
  // The path is refused as a whole, so no part of the chain is left behind.
  EXPECT_EQ(root->GetChildCount(), 0);
  EXPECT_TRUE(Set(root, ToUtf16(Repeat("a::", kMaxNesting) + "x"), 1));
}

TEST(Props, ReadingANumberAllocatesNothing) {
  const XMLNodePtr root = CreateNode(u"r");
  Set(root, u"network.reconnect", true);
  Set(root, u"info::video.0::a_name_too_long_for_a_short_string", u"29.970029970029970");

  // Only the reads stand between the two counts. The long name would not fit inside a string
  // object, so copying it would show up as an allocation. The sum is 1 + 1 + 29 + 29.97.
  const size_t before = AllocationCount();
  const double sum = Get(root, u"network.reconnect", false) + Get(root, u"info::absent::x", 1) +
                     Get(root, u"info::video.0::a_name_too_long_for_a_short_string", 0) +
                     Get(root, u"info::video.0::a_name_too_long_for_a_short_string", 0.0);
  EXPECT_EQ(AllocationCount(), before);
  EXPECT_NEAR(sum, 60.97, 0.001);
}

TEST(PropsHolder, SharesItsRoot) {
  PropsHolder file;
  PropsHolder reader;
  EXPECT_EQ(file.GetNode(u"info"), file.GetNode(u"info"));
  // A null root is replaced by an empty one, so a holder still has a tree to work on.
  EXPECT_EQ(Show(reader.SetPropsRoot(nullptr)), "(m-props)");
  reader.SetPropsRoot(file.GetNode());
  Set(reader.GetNode(), u"loop", true);
  EXPECT_EQ(Show(file.GetNode()), "(m-props loop=true(info))");
}

}  // namespace
}  // namespace drevo::test
