// A connection between two processes of one user, which take turns to send each other messages.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ipc/shared_memory.h"
#include "platform/sync/clock.h"

namespace drevo {

using ByteSpan = std::span<const uint8_t>;

/// Where the sender of a bulk puts it: in one of its slots of shared memory, each of which it writes again only once
/// the receiver has handed it back.
struct SlotChoice {
  enum class Kind { kReuse, kCreate, kReplace, kNone };

  Kind kind = Kind::kNone;
  size_t index = 0;
  /// Whether the receiver may keep it past the next message: only while a slot stays free for that one.
  bool lends = false;
};

/// What the sender knows of one of its slots.
struct SlotState {
  size_t bytes;  ///< Room for a bulk.
  bool lent;     ///< The receiver has not handed it back.
};

/// A free slot that has room for `bytes`, else a new one while there are fewer than `maxSlots`, else a free one that is
/// too small, made anew; none when all are lent, which a receiver that keeps to the rules never lets happen.
SlotChoice ChooseSlot(std::span<const SlotState> slots, size_t bytes, size_t maxSlots);

/// Memory of the sender's own that a bulk may lie in already, such as a picture decoded straight into it, so that it
/// goes to the receiver as its place and is never copied. It begins with a count of the receivers' loans of it, which
/// each message that sends it raises and the end of each loan lowers: its owner writes it again only while it is not
/// lent, and as long as it keeps the block for that, the block stays its own.
class LendableBlock {
 public:
  /// Room for `bytes` on a boundary of Channel::kBulkAlignment, with Channel::kBulkSlack behind; null on failure.
  static std::unique_ptr<LendableBlock> Create(size_t bytes);

  std::span<uint8_t> Room() const;
  /// Whether a receiver still holds what was sent from it; once false, it stays so until the block is sent again.
  bool IsLent() const;

 private:
  friend class Channel;
  explicit LendableBlock(SharedMemory memory) : memory_(std::move(memory)) {}

  SharedMemory memory_;
  /// Expires with the block, so that a channel tells its receiver when to let its mapping go.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

/// A message's body goes through a socket and its bulk, such as pictures, through shared memory. After a failure the
/// channel is of no further use. One thread at a time, except for Shutdown and the release of loans.
///
/// The receiver may keep a bulk as it is for as long as it likes, as a frame that it hands on does, since the sender
/// writes each of its slots again only once the receiver's loan of it has ended. Each side keeps its own mapping, so
/// that a loan outlives the sender and its channel. Up to kMaxSlots - 1 bulks can be kept at once; beyond that each
/// bulk comes without a loan, and the receiver copies what it wants of it.
class Channel {
 public:
  /// At most this many bulks in shared memory per direction, kept or not.
  static constexpr size_t kMaxSlots = 8;
  /// A bulk begins on a boundary of this many bytes.
  static constexpr size_t kBulkAlignment = 64;
  /// Behind a bulk lie at least this many bytes of its slot that nothing else uses, for vector code that reads or
  /// writes a little too far.
  static constexpr size_t kBulkSlack = 256;

  struct Message {
    ByteSpan body;
    ByteSpan bulk;
    /// Keeps `bulk` as it is for as long as it lives; null where the sender needs it back, and then `bulk` is valid
    /// until the next Send or Receive.
    std::shared_ptr<const void> loan;
    /// Whether the receiver may write into a kept bulk: not into a sender's block, which it may send again.
    bool writable = true;
  };

  /// Takes over a connected Unix socket. Nothing when its peer belongs to another user.
  static std::optional<Channel> Over(Descriptor socket);

  uint32_t PeerProcessId() const { return peerProcessId_; }

  /// At most this many of the sender's blocks that a receiver keeps mapped for the next message that names them, as
  /// long as they last.
  static constexpr size_t kMaxPeerBlocks = 32;

  /// The pieces of `bulk` arrive joined.
  bool Send(ByteSpan body, std::span<const ByteSpan> bulk = {});
  /// With `bulk` as it lies in `block`, not copied, which the receiver may keep; copied as above where it does not lie
  /// there on a boundary of kBulkAlignment. The block must not be written until it is no longer lent.
  bool Send(ByteSpan body, ByteSpan bulk, const LendableBlock& block);
  /// Valid until the next Send or Receive, but for a loan that the caller keeps. Nothing when the message is late,
  /// cut or malformed.
  std::optional<Message> Receive(Deadline deadline = Deadline::Never());
  /// Makes the calls under way, and all later ones, fail on both sides.
  void Shutdown();

 private:
  Channel(Descriptor socket, uint32_t peerProcessId) : socket_(std::move(socket)), peerProcessId_(peerProcessId) {}

  /// The slot that the next bulk of `bytes` goes into, made where it is new, and whether it lends; nothing when none
  /// can be had. A new or remade slot's memory must go with the message.
  std::optional<SlotChoice> TakeSlot(size_t bytes);
  /// The receiver's entry for `block`, and whether the receiver meets it there for the first time.
  std::pair<size_t, bool> PeerEntryOf(const LendableBlock& block);
  /// The receiver's entries for blocks that have gone since the last message, as bits, which are then free.
  uint32_t ForgetGoneBlocks();
  struct Header;
  bool SendWithHeader(ByteSpan body, const Header& header, const Descriptor* attached);
  bool Write(ByteSpan bytes, const Descriptor* attached);
  bool Read(std::span<uint8_t> bytes, Deadline deadline);
  /// The bulk of `bytes` at `offset` in the peer's slot or block, under a loan that the channel holds.
  std::optional<Message> Borrow(ByteSpan body, const std::shared_ptr<SharedMemory>& memory, size_t offset, size_t bytes,
                                bool lends, bool inBlock);

  Descriptor socket_;
  uint32_t peerProcessId_;
  std::vector<uint8_t> body_;
  /// Ours, for what we send. They serve message after message, for fresh pages cost more than the copy does.
  std::vector<SharedMemory> slots_;
  /// The peer's, for what we receive, each shared with the loans of its bulks.
  std::vector<std::shared_ptr<SharedMemory>> peerSlots_;
  /// Which of our blocks the receiver keeps in each of its entries for them, and the entry to be replaced next where
  /// none is free.
  struct PeerEntry {
    const LendableBlock* block = nullptr;
    std::weak_ptr<const bool> alive;
  };
  std::array<PeerEntry, kMaxPeerBlocks> blocksOfPeer_;
  size_t nextPeerEntry_ = 0;
  /// The peer's blocks, as the peer says where it puts them.
  std::array<std::shared_ptr<SharedMemory>, kMaxPeerBlocks> peerBlocks_;
  /// The peer's memory that came with the message being read.
  Descriptor attached_;
  /// Of the bulk received last, ended at the next Send or Receive unless the caller took it too.
  std::shared_ptr<const void> loan_;
};

/// Waits until `socket` has bytes or has ended; false when the deadline passed first.
bool WaitUntilReadable(const Descriptor& socket, Deadline deadline);

}  // namespace drevo
