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
  // The third word holds the index of the bulk's slot or block, its flag and its kind; a block never met is none.
  constexpr uint32_t kInBlock = 1 << 16, kUnknownPlace = 2 << 16;
  const struct {
    uint32_t bodyBytes, bulkBytes, place;
    size_t sent;
    bool sound;
  } cases[] = {
      {4, 0, 0, 24, true},
      {4, 0, 0, 23, false},
      {4, 0, 0, 13, false},
      {UINT32_MAX, 0, 0, 24, false},
      {4, 1, 0, 24, false},
      {4, 1, kInBlock, 24, false},
      {4, 0, kInBlock, 24, false},
      {4, 0, kUnknownPlace, 24, false},
      {4, 0, kInBlock | 32, 24, false},
  };
  for (const auto& each : cases) {
    auto [near, far] = SocketPair();
    // The sizes, the place of the bulk, its offset in a block, the blocks to forget, and the body.
    const uint32_t words[] = {each.bodyBytes, each.bulkBytes, each.place, 0, 0, 0};
    send(near.Get(), words, each.sent, 0);
    near = {};
    Channel channel = Channel::Over(std::move(far)).value();
    EXPECT_EQ(channel.Receive().has_value(), each.sound) << &each - cases;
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

// A picture that lies in the server's own block goes as its place: the host finds it where it found it before, and the
// block counts each loan until the host lets it go. A place outside what the host mapped is refused.
TEST(Channel, SendsABulkInABlockOfTheSendersAsItsPlaceAndCountsItsLoans) {
  auto [near, far] = SocketPair();
  const Descriptor raw(dup(near.Get()));
  std::optional<Channel> server = Channel::Over(std::move(near));
  std::optional<Channel> host = Channel::Over(std::move(far));
  const auto exchange = [&](const LendableBlock& block, size_t offset, size_t bytes) {
    EXPECT_TRUE(server->Send({}, block.Room().subspan(offset, bytes), block));
    return host->Receive().value();
  };
  std::unique_ptr<LendableBlock> block = LendableBlock::Create(4096);
  ASSERT_TRUE(block);
  std::ranges::fill(block->Room(), 7);
  EXPECT_FALSE(block->IsLent());

  std::vector<Channel::Message> kept = {exchange(*block, 0, 4096), exchange(*block, 0, 4096),
                                        exchange(*block, 64, 100)};
  EXPECT_EQ(kept[0].bulk.data(), kept[1].bulk.data()) << "mapped once";
  EXPECT_EQ(kept[2].bulk.data(), kept[0].bulk.data() + 64);
  for (const Channel::Message& each : kept) {
    EXPECT_TRUE(each.loan && !each.writable);
    EXPECT_TRUE(Holds(each.bulk, 7));
  }
  const Channel::Message copied = exchange(*block, 1, 100);
  EXPECT_TRUE(copied.writable && Holds(copied.bulk, 7)) << "a bulk out of line goes by a slot";

  // Past the blocks that the host keeps mapped, the first is named anew.
  std::vector<std::unique_ptr<LendableBlock>> others;
  for (size_t i = 0; i < Channel::kMaxPeerBlocks; ++i) {
    others.push_back(LendableBlock::Create(64));
    std::ranges::fill(others.back()->Room(), static_cast<uint8_t>(i));
    EXPECT_TRUE(Holds(exchange(*others.back(), 0, 64).bulk, i));
  }
  kept.push_back(exchange(*block, 128, 64));
  EXPECT_TRUE(Holds(kept.back().bulk, 7));
  EXPECT_TRUE(std::ranges::none_of(others, &LendableBlock::IsLent));

  kept.erase(kept.begin(), kept.begin() + 3);
  EXPECT_TRUE(block->IsLent());
  kept.front().loan.reset();
  EXPECT_TRUE(block->IsLent()) << "until the channel's own hold ends";
  EXPECT_TRUE(host->Send({}));
  EXPECT_TRUE(server->Receive());
  EXPECT_FALSE(block->IsLent());

  // 64 bytes at `offset` in the host's entry 1, where the block went when it was named anew, as a peer that breaks the
  // rules would send them.
  const auto named = [&](uint32_t offset) {
    const uint32_t words[] = {0, 64, 1 | 1 << 8 | 1 << 16, offset, 0};
    EXPECT_EQ(send(raw.Get(), words, sizeof words, 0), static_cast<ssize_t>(sizeof words));
    return host->Receive().has_value();
  };
  kept = {exchange(*block, 0, 4096)};
  EXPECT_TRUE(named(4096 - 64));
  EXPECT_FALSE(named(4096)) << "beyond the room mapped";
  EXPECT_FALSE(named(4)) << "out of line";

  block.reset();
  EXPECT_TRUE(Holds(kept[0].bulk, 7)) << "past the sender's end of it";
  EXPECT_TRUE(host->Send({}));
  EXPECT_TRUE(server->Receive());
  EXPECT_TRUE(server->Send({}));
  EXPECT_TRUE(host->Receive());
  EXPECT_FALSE(named(0)) << "the host forgets a block that has gone";
  server.reset();
  EXPECT_TRUE(Holds(kept[0].bulk, 7));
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
