/*
 * Checks the registry that is kept in a file under XDG_CONFIG_HOME: Update lets a function change
 * it and saves the result, and Load reads it back. The tests cover odd values, removal, two
 * processes writing at once, a damaged file and one that cannot be written. That variable must
 * name a folder that may be lost, as its drevo folder is removed after each test.
 */
#include "platform/os/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/text/format.h"

namespace drevo {
namespace {

namespace fs = std::filesystem;

class RegistryTest : public testing::Test {
 protected:
  static constexpr auto kKey = uR"(HKEY_CURRENT_USER\Test)";

  void TearDown() override { fs::remove_all(store_.parent_path()); }

  // A store replaced by a new file gets another inode, so an unchanged number shows that nothing
  // was written.
  ino_t StoreInode() const {
    struct stat status {};
    stat(store_.c_str(), &status);
    return status.st_ino;
  }

  const fs::path store_ = fs::path(getenv("XDG_CONFIG_HOME")) / "drevo/registry";
};

TEST_F(RegistryTest, KeepsTypesAndOddTextsAndWritesOnlyChanges) {
  // The name looks like the store's own headings and pairs, and "%41" must come back as it is and
  // not as "A".
  const std::vector<RegistryValue> values = {
      {u"", u"default"}, {u"[a=b", u"line\r\nbreak 100%41 \u017E"}, {u"small", -1}, {u"large", int64_t{1} << 40}};
  const auto write = [&](Registry& registry) {
    for (const RegistryValue& value : values) registry.Set(kKey, value.name, value.data);
  };
  ASSERT_EQ(Registry::Update(write), S_OK);
  EXPECT_EQ(Registry::Load().Values(uR"(hkey_current_user\TEST)"), values);

  const ino_t written = StoreInode();
  ASSERT_EQ(Registry::Update(write), S_OK);
  EXPECT_EQ(StoreInode(), written);
}

TEST_F(RegistryTest, RemovesASubtreeAndNotItsNeighbours) {
  Registry registry;
  // The last key begins with the same text as R\a but is its neighbour, not its child.
  for (const char16_t* key : {u"R", uR"(R\a)", uR"(R\a\b)", uR"(R\a.1)"}) registry.Set(key, u"x", 1);
  registry.Remove(uR"(R\A)");
  EXPECT_TRUE(registry.Values(uR"(R\a)").empty() && registry.Values(uR"(R\a\b)").empty());
  EXPECT_EQ(registry.Values(uR"(R\a.1)").size() + registry.Values(u"R").size(), 2u);
}

TEST_F(RegistryTest, ProcessesThatWriteAtOnceLoseNothing) {
  constexpr int kEach = 100;
  const auto writeAs = [](const char* writer) {
    for (int i = 0; i < kEach; ++i) {
      Registry::Update([&](Registry& registry) { registry.Set(kKey, FormatWide("%s%d", writer, i), i); });
    }
  };
  const pid_t child = fork();
  writeAs(child == 0 ? "child" : "parent");
  // Leaves at once, so the child does not run the rest of the test program a second time.
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  // The names differ by writer, so 200 values remain only if no update overwrote the other's.
  EXPECT_EQ(Registry::Load().Values(kKey).size(), 2u * kEach);
}

TEST_F(RegistryTest, ReadsWhatIsSoundInADamagedStore) {
  fs::create_directories(store_.parent_path());
  // Only "good" is sound, its lone percent sign being kept as text. The broken heading "[cut" must
  // not let "lost" slip into the key before it.
  std::ofstream(store_) << "stray=text:1\n\xFF\xFE\n[HKEY_CURRENT_USER\\Test]\nbad=int32:x\nworse\ngood=text:%\n"
                           "[cut\nlost=text:1";
  EXPECT_EQ(Registry::Load().Values(kKey), (std::vector<RegistryValue>{{u"good", u"%"}}));
}

TEST_F(RegistryTest, ReportsAStoreThatCannotBeWritten) {
  // A plain file blocks the folder's creation even for root, whom permissions would not stop.
  std::ofstream(store_.parent_path()) << "a file in the folder's place";
  EXPECT_TRUE(Failed(Registry::Update([](Registry& registry) { registry.Set(kKey, u"x", 1); })));
  EXPECT_TRUE(Registry::Load().Values(kKey).empty());
}

}  // namespace
}  // namespace drevo
