#include "host/frame/picture_block.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/platform_service.h"
#include "primitives/vector/memory.h"

namespace drevo {
namespace {

static_assert(PictureBlock::kAlignment == ILentPictures::kAlignment && PictureBlock::kSlack == ILentPictures::kSlack);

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
class PictureBlock::Pool {
 public:
  /// Never destroyed: a host may hold frames until it exits.
  static Pool& Instance() {
    static Pool& pool = *new Pool;
    return pool;
  }

  Memory Take(size_t capacity) {
    const std::scoped_lock lock(mutex_);
    const size_t peakInUse = std::max(peakInUse_, inUse_ + 1);
    idle_.reserve(IdleBound(inUse_ + 1, peakInUse) + 1);  // so that giving this block back cannot fail
    Memory memory = TakeIdle(capacity);
    if (!memory) memory.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, capacity)));
    if (!memory) throw std::bad_alloc();
    ++inUse_;
    peakInUse_ = peakInUse;
    return memory;
  }

  void Give(Memory memory, size_t capacity) noexcept {
    const std::scoped_lock lock(mutex_);
    idle_.push_back({std::move(memory), capacity});
    idleBytes_ += capacity;
    const size_t maxBlocks = IdleBound(--inUse_, peakInUse_);
    if (inUse_ == 0) peakInUse_ = 0;
    while (idle_.size() > maxBlocks || idleBytes_ > kMaxIdleBytes) Remove(0);
  }

 private:
  static constexpr size_t kMaxIdleBlocks = 32;
  static constexpr size_t kMaxIdleBlocksAtRest = 4;
  static constexpr size_t kMaxIdleBytes = 256 << 20;

  static constexpr size_t IdleBound(size_t inUse, size_t peakInUse) {
    return inUse > 0 ? std::max(kMaxIdleBlocks, peakInUse) : kMaxIdleBlocksAtRest;
  }

  struct Idle {
    Memory memory;
    size_t capacity;
  };

  /// With room reserved, giving back cannot fail.
  Pool() { idle_.reserve(kMaxIdleBlocks + 1); }

  Memory TakeIdle(size_t capacity) {
    for (size_t i = idle_.size(); i-- > 0;) {
      if (idle_[i].capacity == capacity) return Remove(i);
    }
    return nullptr;
  }

  Memory Remove(size_t index) {
    Memory memory = std::move(idle_[index].memory);
    idleBytes_ -= idle_[index].capacity;
    idle_.erase(idle_.begin() + index);
    return memory;
  }

  std::mutex mutex_;
  std::vector<Idle> idle_;  ///< The oldest first.
  size_t idleBytes_ = 0;
  size_t inUse_ = 0;
  size_t peakInUse_ = 0;  ///< The most blocks in use at once since the pool was last at rest.
};

void PictureBlock::Free::operator()(uint8_t* memory) const { std::free(memory); }

PictureBlock::PictureBlock(int64_t bytes)
    : size_(CheckedSize(bytes)), memory_(Pool::Instance().Take(CapacityFor(size_))), data_(memory_.get()) {}

PictureBlock::PictureBlock(std::span<const uint8_t> contents) : PictureBlock(std::ssize(contents)) {
  CopyBlock_8u(contents.data(), Data(), contents.size());
}

PictureBlock::PictureBlock(std::span<uint8_t> lent, std::shared_ptr<const void> keeper)
    : size_(CheckedSize(std::ssize(lent))), data_(lent.data()), keeper_(std::move(keeper)) {
  if (reinterpret_cast<uintptr_t>(data_) % kAlignment != 0) throw std::invalid_argument("a picture out of line");
}

PictureBlock::~PictureBlock() {
  if (memory_) Pool::Instance().Give(std::move(memory_), CapacityFor(size_));
}

}  // namespace drevo
