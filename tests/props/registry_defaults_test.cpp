/*
 * Checks how attributes pass between a property tree and a registry key, in both directions. Store
 * and Stored reach the key through Registry itself, so saving and loading are each judged without
 * relying on the other. The tests use different keys and so do not see each other's values.
 */
#include "props/registry_defaults.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/os/registry.h"
#include "props/tree_text.h"
#include "support/scratch.h"

namespace drevo::test {
namespace {

using Values = std::vector<RegistryValue>;

Values Stored(std::u16string_view key) { return Registry::Load().Values(SubKey(kCurrentUser, key)); }

void Store(std::u16string_view key, const Values& values) {
  Registry::Update([&](Registry& registry) {
    for (const auto& [name, data] : values) registry.Set(SubKey(kCurrentUser, key), name, data);
  });
}

TEST(RegistryDefaults, SavesOnlyExactNumbersAsNumbers) {
  const XMLNodePtr tree = Tree(
      "<r w='1920' q='0x00000000000000FF' hex='0xff' octal='007' huge='2147483648' none=''>5"
      "<audio gain='-3'>7<left x='y'/></audio></r>");
  // A value becomes a number only in a form that can be restored exactly: sixteen hexadecimal
  // digits give a 64-bit one, while "007" and "0xff" would lose their spelling and 2147483648
  // exceeds a signed 32-bit integer.
  Values expected = {{u"", u"5"},       {u"w", 1920},       {u"q", int64_t{255}},
                     {u"hex", u"0xff"}, {u"octal", u"007"}, {u"huge", u"2147483648"},
                     {u"none", u""}};
  EXPECT_EQ(SaveToRegistry(tree, kCurrentUser, u"Flat"), S_OK);
  EXPECT_EQ(Stored(u"Flat"), expected);

  // With the last argument given, children are saved too, under names joined by dots.
  expected.insert(expected.end(), {{u"audio", 7}, {u"audio.gain", u"-3"}, {u"audio.left.x", u"y"}});
  EXPECT_EQ(SaveToRegistry(tree, kCurrentUser, u"Deep", u""), S_OK);
  EXPECT_EQ(Stored(u"Deep"), expected);
}

TEST(RegistryDefaults, OverridesOptionsAndWritesTheRestBack) {
  Store(u"Plain", {{u"", u"skipped"}, {u"Forward.Cache", -1}, {u"a::big", int64_t{1} << 40}});
  const XMLNodePtr tree = Tree("<r forward.cache='3' loop='false'/>");
  // Stored values win over the tree's, the nameless value is skipped, and writeBack adds loop,
  // which the key lacked.
  LoadRegistryDefaults(tree, kCurrentUser, u"Plain", {.writeBack = true});
  EXPECT_EQ(Show(tree), "(r forward.cache=-1 loop=false(a big=1099511627776))");
  EXPECT_EQ(Registry::Load().Text(SubKey(kCurrentUser, u"Plain"), u"loop"), u"false");
}

TEST(RegistryDefaults, ReadsDottedPaths) {
  const Values values = {{u"audio.left.gain", 2}, {u"audio", u"text"}, {u"missing", u"text"}};
  Store(u"Dotted", values);
  const XMLNodePtr tree = Tree("<r unsaved='1'/>");
  // "audio" names a node by then, so its value becomes that node's text; "missing" names nothing
  // in the tree and is passed over.
  LoadRegistryDefaults(tree, kCurrentUser, u"Dotted", {.dottedPaths = true});
  EXPECT_EQ(Show(tree), "(r unsaved=1(audio(left gain=2)[text]))");
  EXPECT_EQ(Stored(u"Dotted"), values);
}

TEST(RegistryDefaults, ReportsAStoreThatCannotBeWritten) {
  const ScratchDir dir;
  const std::string home = std::getenv("XDG_CONFIG_HOME");
  // A plain file stands where a folder is needed, so nothing can be created below it. The old
  // setting is copied first, because setenv may invalidate what getenv returned.
  setenv("XDG_CONFIG_HOME", dir.Write("not-a-folder", "").c_str(), 1);
  EXPECT_TRUE(Failed(SaveToRegistry(Tree("<r a='1'/>"), kCurrentUser, u"Key")));
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace drevo::test
