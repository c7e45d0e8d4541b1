#include "platform/ipc/channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace drevo {
namespace {

constexpr size_t kMaxBodyBytes = 64 << 20;
constexpr size_t kMaxBulkBytes = INT32_MAX;

/// A slot, as a block, begins with the count of its loans, which the sender raises as it sends the bulk and the
/// receiver lowers once it is done with it, and its bulk follows on a boundary of its own. A slot is lent once at a
/// time.
constexpr size_t kBulkOffset = Channel::kBulkAlignment;
static_assert(kBulkOffset >= sizeof(uint32_t));

std::atomic_ref<uint32_t> Loans(const SharedMemory& memory) {
  return std::atomic_ref(*reinterpret_cast<uint32_t*>(memory.Bytes().data()));
}

size_t BulkRoom(const SharedMemory& slot) {
  return slot.Bytes().size() > kBulkOffset + Channel::kBulkSlack
             ? slot.Bytes().size() - kBulkOffset - Channel::kBulkSlack
             : 0;
}

/// The receiver's hold on a slot of the sender's, which ends with it.
struct SlotLoan {
  explicit SlotLoan(std::shared_ptr<SharedMemory> slot) : slot(std::move(slot)) {}
  SlotLoan(const SlotLoan&) = delete;
  SlotLoan& operator=(const SlotLoan&) = delete;
  // After the last read of the bulk, which the sender may then write again.
  ~SlotLoan() { Loans(*slot).fetch_sub(1, std::memory_order_release); }

  const std::shared_ptr<SharedMemory> slot;
};

/// The arguments of sendmsg and recvmsg, with room for exactly one descriptor: the system closes any further ones.
struct Transfer {
  Transfer(const void* data, size_t size) : part{const_cast<void*>(data), size} {}

  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec part;
  msghdr header{.msg_iov = &part, .msg_iovlen = 1, .msg_control = control, .msg_controllen = CMSG_LEN(sizeof(int))};

  void Attach(const Descriptor* descriptor) {
    if (!descriptor) {
      header.msg_controllen = 0;
      return;
    }
    cmsghdr* const rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    const int number = descriptor->Get();
    std::memcpy(CMSG_DATA(rights), &number, sizeof number);
  }

  Descriptor TakeAttached() {
    const cmsghdr* const rights = CMSG_FIRSTHDR(&header);
    if (!rights || rights->cmsg_type != SCM_RIGHTS || rights->cmsg_len != CMSG_LEN(sizeof(int))) return {};
    int number = -1;
    std::memcpy(&number, CMSG_DATA(rights), sizeof number);
    return Descriptor(number);
  }
};

}  // namespace

/// Comes before each body. It carries the memory of the sender's slot or block whenever the receiver has not met it.
struct Channel::Header {
  enum class Place : uint8_t { kSlot, kBlock };

  uint32_t bodyBytes;
  uint32_t bulkBytes;
  uint8_t index;  ///< Of the slot or of the receiver's entry for the block where the bulk lies, if there is one.
  uint8_t lends;  ///< Whether the receiver may keep it.
  Place place = Place::kSlot;
  uint8_t unused = 0;
  uint32_t offset = 0;  ///< Of the bulk in a block's room.
  uint32_t forget = 0;  ///< The receiver's entries for blocks that are no more, as bits.
};
static_assert(Channel::kMaxPeerBlocks <= 32);

std::unique_ptr<LendableBlock> LendableBlock::Create(size_t bytes) {
  if (bytes > kMaxBulkBytes) return nullptr;
  SharedMemory memory = SharedMemory::Create(kBulkOffset + bytes + Channel::kBulkSlack);
  if (memory.Bytes().empty()) return nullptr;
  return std::unique_ptr<LendableBlock>(new LendableBlock(std::move(memory)));
}

std::span<uint8_t> LendableBlock::Room() const { return memory_.Bytes().subspan(kBulkOffset, BulkRoom(memory_)); }

bool LendableBlock::IsLent() const { return Loans(memory_).load(std::memory_order_acquire) != 0; }

bool WaitUntilReadable(const Descriptor& socket, Deadline deadline) {
  using std::chrono::milliseconds;
  pollfd watched{.fd = socket.Get(), .events = POLLIN};
  do {
    const milliseconds limit = std::chrono::ceil<milliseconds>(std::min<Ticks>(deadline.Remaining(), 1h));
    const int ready = poll(&watched, 1, static_cast<int>(limit.count()));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  } while (!deadline.HasPassed());
  return false;
}

std::optional<Channel> Channel::Over(Descriptor socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(socket.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid())
    return std::nullopt;
  return Channel(std::move(socket), peer.pid);
}

SlotChoice ChooseSlot(std::span<const SlotState> slots, size_t bytes, size_t maxSlots) {
  const auto lent = static_cast<size_t>(std::ranges::count(slots, true, &SlotState::lent));
  const bool lends = lent + 1 < maxSlots;
  const auto fits =
      std::ranges::find_if(slots, [&](const SlotState& slot) { return !slot.lent && slot.bytes >= bytes; });
  if (fits != slots.end()) return {SlotChoice::Kind::kReuse, static_cast<size_t>(fits - slots.begin()), lends};
  // A slot that is too small goes before a new one, so that memory that has no use is given back.
  const auto free = std::ranges::find(slots, false, &SlotState::lent);
  if (free != slots.end()) return {SlotChoice::Kind::kReplace, static_cast<size_t>(free - slots.begin()), lends};
  if (slots.size() < maxSlots) return {SlotChoice::Kind::kCreate, slots.size(), lends};
  return {};
}

std::optional<SlotChoice> Channel::TakeSlot(size_t bytes) {
  std::vector<SlotState> states;
  for (const SharedMemory& slot : slots_) {
    states.push_back({BulkRoom(slot), Loans(slot).load(std::memory_order_acquire) != 0});
  }
  const SlotChoice choice = ChooseSlot(states, bytes, kMaxSlots);
  if (choice.kind == SlotChoice::Kind::kNone) return std::nullopt;
  if (choice.kind != SlotChoice::Kind::kReuse) {
    SharedMemory made = SharedMemory::Create(kBulkOffset + bytes + kBulkSlack);
    if (made.Bytes().empty()) return std::nullopt;
    if (choice.kind == SlotChoice::Kind::kCreate) {
      slots_.push_back(std::move(made));
    } else {
      slots_[choice.index] = std::move(made);
    }
  }
  return choice;
}

bool Channel::Send(ByteSpan body, std::span<const ByteSpan> bulk) {
  loan_.reset();
  size_t bulkBytes = 0;
  for (const ByteSpan piece : bulk) bulkBytes += piece.size();
  if (body.size() > kMaxBodyBytes || bulkBytes > kMaxBulkBytes) return false;

  Header header{static_cast<uint32_t>(body.size()), static_cast<uint32_t>(bulkBytes), 0, 0};
  const Descriptor* attached = nullptr;
  if (bulkBytes > 0) {
    const std::optional<SlotChoice> slot = TakeSlot(bulkBytes);
    if (!slot) return false;
    uint8_t* next = slots_[slot->index].Bytes().data() + kBulkOffset;
    // By memcpy: std::ranges::copy goes byte by byte from a span into a pointer.
    for (const ByteSpan piece : bulk) {
      if (!piece.empty()) std::memcpy(next, piece.data(), piece.size());
      next += piece.size();
    }
    Loans(slots_[slot->index]).store(1, std::memory_order_relaxed);
    header.index = static_cast<uint8_t>(slot->index);
    header.lends = slot->lends;
    if (slot->kind != SlotChoice::Kind::kReuse) attached = &slots_[slot->index].GetDescriptor();
  }
  header.forget = ForgetGoneBlocks();
  return SendWithHeader(body, header, attached);
}

bool Channel::Send(ByteSpan body, ByteSpan bulk, const LendableBlock& block) {
  const std::span<uint8_t> room = block.Room();
  const auto start = reinterpret_cast<uintptr_t>(bulk.data()), roomStart = reinterpret_cast<uintptr_t>(room.data());
  const size_t offset = start - roomStart;
  const bool within =
      !bulk.empty() && start >= roomStart && bulk.size() <= room.size() && offset <= room.size() - bulk.size();
  if (!within || offset % kBulkAlignment != 0 || body.size() > kMaxBodyBytes) {
    const ByteSpan pieces[] = {bulk};
    return Send(body, pieces);
  }
  loan_.reset();
  // Before the entry is chosen, since the receiver forgets before it maps.
  const uint32_t forget = ForgetGoneBlocks();
  const auto [entry, isNew] = PeerEntryOf(block);
  const Header header{static_cast<uint32_t>(body.size()),
                      static_cast<uint32_t>(bulk.size()),
                      static_cast<uint8_t>(entry),
                      1,
                      Header::Place::kBlock,
                      0,
                      static_cast<uint32_t>(offset),
                      forget};
  // Before the receiver can see the message, so that the count never falls to 0 while it holds the bulk. Where the
  // message fails, the receiver may still have it, so the loan stands, and the block is never written under a reader.
  Loans(block.memory_).fetch_add(1, std::memory_order_relaxed);
  return SendWithHeader(body, header, isNew ? &block.memory_.GetDescriptor() : nullptr);
}

std::pair<size_t, bool> Channel::PeerEntryOf(const LendableBlock& block) {
  // Entries of blocks that have gone were forgotten just before, so an address matches only the block that has it.
  const auto known = std::ranges::find(blocksOfPeer_, &block, &PeerEntry::block);
  if (known != blocksOfPeer_.end()) return {static_cast<size_t>(known - blocksOfPeer_.begin()), false};
  auto entry = std::ranges::find(blocksOfPeer_, nullptr, &PeerEntry::block);
  if (entry == blocksOfPeer_.end()) {
    // The receiver drops its mapping of the block met longest ago, which the loans of it keep.
    entry = blocksOfPeer_.begin() + nextPeerEntry_;
    nextPeerEntry_ = (nextPeerEntry_ + 1) % kMaxPeerBlocks;
  }
  *entry = {&block, block.alive_};
  return {static_cast<size_t>(entry - blocksOfPeer_.begin()), true};
}

uint32_t Channel::ForgetGoneBlocks() {
  uint32_t gone = 0;
  for (size_t i = 0; i < kMaxPeerBlocks; ++i) {
    if (blocksOfPeer_[i].block && blocksOfPeer_[i].alive.expired()) {
      blocksOfPeer_[i] = {};
      gone |= uint32_t{1} << i;
    }
  }
  return gone;
}

bool Channel::SendWithHeader(ByteSpan body, const Header& header, const Descriptor* attached) {
  // In one piece, so that the peer wakes once.
  std::vector<uint8_t> whole(sizeof header + body.size());
  std::memcpy(whole.data(), &header, sizeof header);
  std::ranges::copy(body, whole.begin() + sizeof header);
  return Write(whole, attached);
}

std::optional<Channel::Message> Channel::Receive(Deadline deadline) {
  loan_.reset();
  Header header{};
  if (!Read({reinterpret_cast<uint8_t*>(&header), sizeof header}, deadline)) return std::nullopt;
  const bool inBlock = header.place == Header::Place::kBlock;
  if (header.bodyBytes > kMaxBodyBytes || (!inBlock && header.place != Header::Place::kSlot) ||
      header.index >= (inBlock ? kMaxPeerBlocks : kMaxSlots)) {
    return std::nullopt;
  }
  for (size_t i = 0; i < kMaxPeerBlocks; ++i) {
    if (header.forget & (uint32_t{1} << i)) peerBlocks_[i].reset();
  }
  if (Descriptor memory = std::move(attached_)) {
    auto mapped = std::make_shared<SharedMemory>(SharedMemory::Map(std::move(memory)));
    if (inBlock) {
      peerBlocks_[header.index] = std::move(mapped);
    } else {
      if (peerSlots_.size() <= header.index) peerSlots_.resize(header.index + 1);
      peerSlots_[header.index] = std::move(mapped);
    }
  }
  body_.resize(header.bodyBytes);
  if (!Read(body_, deadline)) return std::nullopt;
  if (header.bulkBytes == 0 && !inBlock) return Message{body_, {}, nullptr};
  if (inBlock) {
    if (header.offset % kBulkAlignment != 0) return std::nullopt;
    return Borrow(body_, peerBlocks_[header.index], header.offset, header.bulkBytes, true, true);
  }
  return Borrow(body_, header.index < peerSlots_.size() ? peerSlots_[header.index] : nullptr, 0, header.bulkBytes,
                header.lends != 0, false);
}

std::optional<Channel::Message> Channel::Borrow(ByteSpan body, const std::shared_ptr<SharedMemory>& memory,
                                                size_t offset, size_t bytes, bool lends, bool inBlock) {
  if (!memory || bytes == 0 || BulkRoom(*memory) < offset || BulkRoom(*memory) - offset < bytes) return std::nullopt;
  loan_ = std::make_shared<const SlotLoan>(memory);
  const ByteSpan bulk = memory->Bytes().subspan(kBulkOffset + offset, bytes);
  return Message{body, bulk, lends ? loan_ : nullptr, !inBlock};
}

void Channel::Shutdown() { shutdown(socket_.Get(), SHUT_RDWR); }

bool Channel::Write(ByteSpan bytes, const Descriptor* attached) {
  while (!bytes.empty()) {
    Transfer transfer(bytes.data(), bytes.size());
    transfer.Attach(std::exchange(attached, nullptr));
    const ssize_t sent = TEMP_FAILURE_RETRY(sendmsg(socket_.Get(), &transfer.header, MSG_NOSIGNAL));
    if (sent <= 0) return false;
    bytes = bytes.subspan(sent);
  }
  return true;
}

bool Channel::Read(std::span<uint8_t> bytes, Deadline deadline) {
  while (!bytes.empty()) {
    if (!deadline.IsNever() && !WaitUntilReadable(socket_, deadline)) return false;
    Transfer transfer(bytes.data(), bytes.size());
    const ssize_t received = TEMP_FAILURE_RETRY(recvmsg(socket_.Get(), &transfer.header, MSG_CMSG_CLOEXEC));
    if (received <= 0) return false;
    if (Descriptor memory = transfer.TakeAttached()) attached_ = std::move(memory);
    bytes = bytes.subspan(received);
  }
  return true;
}

}  // namespace drevo
