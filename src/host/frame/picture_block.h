// The memory of pictures. It comes from a pool, because fresh pages cost more than converting a picture does, or is
// lent by an owner of its own, as shared memory that another process wrote is. In a server, the pool's memory is
// shared memory too, which the server lends to its client in place of a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace drevo {

class LendableBlock;

class PictureBlock {
 public:
  static constexpr size_t kAlignment = 64;
  /// Behind the picture, for vector code that reads or writes a little too far.
  static constexpr size_t kSlack = 256;
  static constexpr int64_t kMaxBytes = INT32_MAX;

  /// Not cleared. Throws std::bad_alloc, also for more than `kMaxBytes`.
  explicit PictureBlock(int64_t bytes);
  explicit PictureBlock(std::span<const uint8_t> contents);
  /// Over memory that `keeper` keeps, which lies on a boundary of `kAlignment` with `kSlack` bytes behind it that
  /// nothing else uses, and which its owner reads again where `ownerReadsIt`. Throws std::invalid_argument where it
  /// does not lie so.
  PictureBlock(std::span<uint8_t> lent, std::shared_ptr<const void> keeper, bool ownerReadsIt = false);
  PictureBlock(const PictureBlock&) = delete;
  PictureBlock& operator=(const PictureBlock&) = delete;
  ~PictureBlock();

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  /// Whether another process reads the memory, as the server that lent it does when it sends it again, or a client
  /// that holds it: then nothing may write into it.
  bool IsReadElsewhere() const;
  /// The memory that another process may be lent the picture in, which lives as long as this block; null where the
  /// picture lies in other memory.
  const LendableBlock* Lendable() const { return taken_.lendable.get(); }

  /// From the call on, for good, the pool hands out memory that can be lent to another process, as far as its bound
  /// for that allows, and writes such memory again only once no process holds it. For a server, whose pictures go
  /// to its client.
  static void LendToOtherProcesses();

 private:
  class Pool;
  struct Free {
    void operator()(uint8_t* memory) const;
  };
  /// What the pool gives: ordinary memory, or memory that can be lent.
  struct Taken {
    std::unique_ptr<uint8_t[], Free> memory;
    std::unique_ptr<LendableBlock> lendable;

    uint8_t* Data() const;
    explicit operator bool() const { return memory || lendable; }
  };

  size_t size_;
  Taken taken_;  ///< Empty for lent memory.
  uint8_t* data_;
  std::shared_ptr<const void> keeper_;
  bool readByOwner_ = false;
};

}  // namespace drevo
