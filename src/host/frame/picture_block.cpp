#include "host/frame/picture_block.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/platform_service.h"
#include "platform/ipc/channel.h"
#include "primitives/vector/memory.h"

namespace drevo {
namespace {

static_assert(PictureBlock::kAlignment == ILentPictures::kAlignment && PictureBlock::kSlack == ILentPictures::kSlack);
static_assert(Channel::kBulkAlignment % PictureBlock::kAlignment == 0);

size_t CapacityFor(size_t bytes) {
  constexpr size_t kAlignment = PictureBlock::kAlignment;
  return (bytes + PictureBlock::kSlack + kAlignment - 1) / kAlignment * kAlignment;
}

size_t CheckedSize(int64_t bytes) {
  if (bytes < 0 || bytes > PictureBlock::kMaxBytes) throw std::bad_alloc();
  return bytes;
}

}  // namespace

/// Keeps the blocks that were given back last, and hands out the newest of the right capacity: it may still be cached.
/// While pictures are in use, it keeps as many idle as were in use at once since it was last at rest, so that play
/// that holds a group of pictures and lets them go together, as a reverse step does, makes the next group in the same
/// memory rather than in fresh pages, which the C library's heap may have given back to the kernel.
/// Memory that can be lent is handed out again only once no other process holds it; past its bound, which a client
/// that keeps many pictures reaches, the pool hands out ordinary memory, which then travels by a copy.
class PictureBlock::Pool {
 public:
  /// Never destroyed: a host may hold frames until it exits.
  static Pool& Instance() {
    static Pool& pool = *new Pool;
    return pool;
  }

  void LendToOtherProcesses() {
    const std::scoped_lock lock(mutex_);
    lendable_ = true;
  }

  Taken Take(size_t capacity) {
    const std::scoped_lock lock(mutex_);
    const size_t peakInUse = std::max(peakInUse_, inUse_ + 1);
    idle_.reserve(IdleBound(inUse_ + 1, peakInUse) + 1);  // so that giving this block back cannot fail
    Taken taken;
    if (lendable_) taken.lendable = TakeLendable(capacity);
    if (!taken.lendable) taken.memory = TakeIdle(capacity);
    if (!taken) taken.memory.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, capacity)));
    if (!taken) throw std::bad_alloc();
    ++inUse_;
    peakInUse_ = peakInUse;
    return taken;
  }

  void Give(Taken taken, size_t capacity) noexcept {
    const std::scoped_lock lock(mutex_);
    const size_t maxBlocks = IdleBound(--inUse_, peakInUse_);
    if (inUse_ == 0) peakInUse_ = 0;
    if (taken.lendable) {
      idleLendable_.push_back({std::move(taken.lendable), capacity});
      idleLendableBytes_ += capacity;
      while (idleLendable_.size() > maxBlocks || idleLendableBytes_ > kMaxIdleBytes) {
        if (!RemoveOldestFreeLendable()) break;
      }
      return;
    }
    idle_.push_back({std::move(taken.memory), capacity});
    idleBytes_ += capacity;
    while (idle_.size() > maxBlocks || idleBytes_ > kMaxIdleBytes) Remove(0);
  }

 private:
  static constexpr size_t kMaxIdleBlocks = 32;
  static constexpr size_t kMaxIdleBlocksAtRest = 4;
  static constexpr size_t kMaxIdleBytes = 256 << 20;
  /// Lendable memory, idle or not, lent or not: enough for the pictures of a server's reader and a client's few.
  static constexpr size_t kMaxLendableBlocks = 16;
  static constexpr size_t kMaxLendableBytes = 256 << 20;

  static constexpr size_t IdleBound(size_t inUse, size_t peakInUse) {
    return inUse > 0 ? std::max(kMaxIdleBlocks, peakInUse) : kMaxIdleBlocksAtRest;
  }

  template <class Block>
  struct Idle {
    Block block;
    size_t capacity;
  };

  /// With room reserved, giving back cannot fail.
  Pool() {
    idle_.reserve(kMaxIdleBlocks + 1);
    idleLendable_.reserve(kMaxLendableBlocks + 1);
  }

  std::unique_ptr<uint8_t[], Free> TakeIdle(size_t capacity) {
    for (size_t i = idle_.size(); i-- > 0;) {
      if (idle_[i].capacity == capacity) return Remove(i);
    }
    return nullptr;
  }

  std::unique_ptr<uint8_t[], Free> Remove(size_t index) {
    auto memory = std::move(idle_[index].block);
    idleBytes_ -= idle_[index].capacity;
    idle_.erase(idle_.begin() + index);
    return memory;
  }

  /// Null where none may be had.
  std::unique_ptr<LendableBlock> TakeLendable(size_t capacity) {
    for (size_t i = idleLendable_.size(); i-- > 0;) {
      if (idleLendable_[i].capacity == capacity && !idleLendable_[i].block->IsLent()) return UseLendable(i);
    }
    while (lendableBlocks_ >= kMaxLendableBlocks || lendableBytes_ + capacity > kMaxLendableBytes) {
      if (!RemoveOldestFreeLendable()) return nullptr;
    }
    std::unique_ptr<LendableBlock> made = LendableBlock::Create(capacity);
    if (made) {
      ++lendableBlocks_;
      lendableBytes_ += capacity;
    }
    return made;
  }

  std::unique_ptr<LendableBlock> UseLendable(size_t index) {
    auto block = std::move(idleLendable_[index].block);
    idleLendableBytes_ -= idleLendable_[index].capacity;
    idleLendable_.erase(idleLendable_.begin() + index);
    return block;
  }

  /// A lent block stays until its loans end, so that the pool keeps count of what it has made.
  bool RemoveOldestFreeLendable() {
    const auto free = std::ranges::find_if(idleLendable_, [](const auto& idle) { return !idle.block->IsLent(); });
    if (free == idleLendable_.end()) return false;
    idleLendableBytes_ -= free->capacity;
    lendableBytes_ -= free->capacity;
    --lendableBlocks_;
    idleLendable_.erase(free);
    return true;
  }

  std::mutex mutex_;
  std::vector<Idle<std::unique_ptr<uint8_t[], Free>>> idle_;  ///< The oldest first.
  size_t idleBytes_ = 0;
  size_t inUse_ = 0;
  size_t peakInUse_ = 0;  ///< The most blocks in use at once since the pool was last at rest.
  bool lendable_ = false;
  std::vector<Idle<std::unique_ptr<LendableBlock>>> idleLendable_;  ///< The oldest first.
  size_t idleLendableBytes_ = 0;
  /// All that the pool has made and keeps, idle or not.
  size_t lendableBlocks_ = 0;
  size_t lendableBytes_ = 0;
};

void PictureBlock::Free::operator()(uint8_t* memory) const { std::free(memory); }

uint8_t* PictureBlock::Taken::Data() const { return lendable ? lendable->Room().data() : memory.get(); }

bool PictureBlock::IsReadElsewhere() const { return readByOwner_ || (taken_.lendable && taken_.lendable->IsLent()); }

void PictureBlock::LendToOtherProcesses() { Pool::Instance().LendToOtherProcesses(); }

PictureBlock::PictureBlock(int64_t bytes)
    : size_(CheckedSize(bytes)), taken_(Pool::Instance().Take(CapacityFor(size_))), data_(taken_.Data()) {}

PictureBlock::PictureBlock(std::span<const uint8_t> contents) : PictureBlock(std::ssize(contents)) {
  CopyBlock_8u(contents.data(), Data(), contents.size());
}

PictureBlock::PictureBlock(std::span<uint8_t> lent, std::shared_ptr<const void> keeper, bool ownerReadsIt)
    : size_(CheckedSize(std::ssize(lent))), data_(lent.data()), keeper_(std::move(keeper)), readByOwner_(ownerReadsIt) {
  if (reinterpret_cast<uintptr_t>(data_) % kAlignment != 0) throw std::invalid_argument("a picture out of line");
}

PictureBlock::~PictureBlock() {
  if (taken_) Pool::Instance().Give(std::move(taken_), CapacityFor(size_));
}

}  // namespace drevo
