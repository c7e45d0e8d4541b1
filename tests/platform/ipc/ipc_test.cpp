#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ipc/child_process.h"
#include "platform/ipc/object_table.h"
#include "support/scratch.h"

namespace drevo {
namespace {

using namespace test;

std::pair<Descriptor, Descriptor> SocketPair() {
  int ends[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
  return {Descriptor(ends[0]), Descriptor(ends[1])};
}

TEST(Channel, GivesNoMessageThatIsCutOrClaimsTooMuch) {
  const struct {
    uint32_t bodyBytes, bulkBytes;
    size_t sent;
    bool sound;
  } cases[] = {
      {4, 0, 12, true}, {4, 0, 11, false}, {4, 0, 5, false}, {UINT32_MAX, 0, 12, false}, {4, 1, 12, false},
  };
  for (const auto& each : cases) {
    auto [near, far] = SocketPair();
    const uint32_t words[] = {each.bodyBytes, each.bulkBytes, 0};
    send(near.Get(), words, each.sent, 0);
    near = {};
    Channel channel = Channel::Over(std::move(far)).value();
    EXPECT_EQ(channel.Receive().has_value(), each.sound);
    EXPECT_FALSE(channel.Send({})) << "and raises no signal";
  }
}

TEST(Channel, RefusesAnotherUser) {
  if (geteuid() != 0 || seteuid(65534) != 0) GTEST_SKIP() << "only root can act as another user";
  auto theirs = SocketPair();
  ASSERT_EQ(seteuid(0), 0);
  EXPECT_FALSE(Channel::Over(std::move(theirs.first)));
}

TEST(SharedMemory, IsNotMappedIfItsWriterCouldShrinkIt) {
  Descriptor file(memfd_create("unsealed", MFD_ALLOW_SEALING));
  ASSERT_EQ(ftruncate(file.Get(), 4096), 0);
  EXPECT_TRUE(SharedMemory::Map(std::move(file)).Bytes().empty());
}

TEST(ObjectTable, HoldsAnyNameInAFolderOfTheUserAlone) {
  const std::u16string name = u"a/b [c] " + std::u16string(300, u'é');
  TableListener listener;
  ASSERT_EQ(listener.Publish(name), S_OK);
  std::vector<TableEntry> entries;
  ASSERT_EQ(ListTableEntries(u"a/b", entries), S_OK);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, name);
  ++entries[0].processId;
  EXPECT_FALSE(ConnectToEntry(entries[0]));

  const Path folder = Path(getenv("XDG_RUNTIME_DIR")) / "drevo-objects";
  permissions(folder, std::filesystem::perms::all);
  EXPECT_EQ(ListTableEntries(u"", entries), E_ACCESSDENIED);
  permissions(folder, std::filesystem::perms::owner_all);
}

TEST(ChildProcess, TellsWhyItDidNotGetReadyAndLeavesNothingBehind) {
  using Arguments = std::vector<std::u16string>;
  ChildProcess missing, brief, deaf;
  EXPECT_EQ(missing.Start(Arguments{u"true"}), kErrFileNotFound) << "there is no search";
  ASSERT_EQ(brief.Start(Arguments{u"/bin/true"}), S_OK);
  EXPECT_EQ(brief.WaitUntilReady(1min), kErrServerEnded);
  ASSERT_EQ(deaf.Start(Arguments{u"/bin/sleep", u"600"}), S_OK);
  EXPECT_EQ(deaf.WaitUntilReady(10ms), kErrTimeout);
  deaf.Stop(10ms);
  EXPECT_EQ(kill(deaf.Id(), 0), -1);
}

}  // namespace
}  // namespace drevo
