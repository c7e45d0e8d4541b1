#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/ipc/channel.h"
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
      {4, 0, 16, true}, {4, 0, 15, false}, {4, 0, 9, false}, {UINT32_MAX, 0, 16, false}, {4, 1, 16, false},
  };
  for (const auto& each : cases) {
    auto [near, far] = SocketPair();
    // The sizes, the slot of the bulk and its flag, and the body.
    const uint32_t words[] = {each.bodyBytes, each.bulkBytes, 0, 0};
    send(near.Get(), words, each.sent, 0);
    near = {};
    Channel channel = Channel::Over(std::move(far)).value();
    EXPECT_EQ(channel.Receive().has_value(), each.sound);
    EXPECT_FALSE(channel.Send({})) << "and raises no signal";
  }
}

TEST(Channel, PutsABulkInASlotThatIsFreeAndLendsItWhileOneStaysFreeForTheNext) {
  using enum SlotChoice::Kind;
  constexpr size_t kMaxSlots = 3;
  const struct {
    std::vector<SlotState> slots;
    size_t bytes;
    SlotChoice::Kind kind;
    size_t index;
    bool lends;
  } cases[] = {
      {{}, 10, kCreate, 0, true},
      {{{10, true}, {20, false}}, 15, kReuse, 1, true},
      {{{10, false}, {30, false}, {40, false}}, 25, kReuse, 1, true},
      {{{10, false}, {10, true}}, 15, kReplace, 0, true},
      {{{10, true}, {10, true}}, 5, kCreate, 2, false},
      {{{10, true}, {10, false}, {10, true}}, 5, kReuse, 1, false},
      {{{10, true}, {10, true}, {10, true}}, 5, kNone, 0, false},
  };
  for (const auto& each : cases) {
    const SlotChoice choice = ChooseSlot(each.slots, each.bytes, kMaxSlots);
    EXPECT_EQ(choice.kind, each.kind) << &each - cases;
    EXPECT_EQ(choice.index, each.index) << &each - cases;
    EXPECT_EQ(choice.lends, each.lends) << &each - cases;
  }
}

bool Holds(ByteSpan bulk, size_t number) {
  return std::ranges::all_of(bulk, [&](uint8_t byte) { return byte == static_cast<uint8_t>(number); });
}

// The host asks and the server answers, as a proxy and a stub take turns; each answer's bulk is its number, over and
// over. The host keeps all that it may, and each kept bulk stays as it was, past the server's end.
TEST(Channel, LendsABulkThatItsSenderWritesNoMoreUntilItIsHandedBack) {
  auto [near, far] = SocketPair();
  std::optional<Channel> server = Channel::Over(std::move(near));
  std::optional<Channel> host = Channel::Over(std::move(far));
  const auto exchange = [&](size_t number, size_t bytes = 100'000) {
    EXPECT_TRUE(host->Send({}));
    EXPECT_TRUE(server->Receive());
    const std::vector<uint8_t> bulk(bytes, static_cast<uint8_t>(number));
    const ByteSpan pieces[] = {bulk};
    EXPECT_TRUE(server->Send({}, pieces));
    Channel::Message message = host->Receive().value();
    EXPECT_EQ(message.bulk.size(), bytes);
    EXPECT_TRUE(Holds(message.bulk, number));
    return message;
  };

  std::vector<Channel::Message> kept;
  for (size_t number = 1; number < Channel::kMaxSlots; ++number) {
    kept.push_back(exchange(number));
    ASSERT_TRUE(kept.back().loan) << number;
  }
  for (size_t number = 10; number < 13; ++number) {
    EXPECT_FALSE(exchange(number).loan) << "all slots but the one in turn are kept";
  }
  kept.erase(kept.begin());
  EXPECT_TRUE(exchange(20, 300'000).loan) << "a slot handed back is made anew for a larger bulk";
  EXPECT_TRUE(exchange(21).loan);

  server.reset();
  host.reset();
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(Holds(kept[i].bulk, i + 2)) << i;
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
