// The memory of pictures. It comes from a pool, because fresh pages cost more than converting a picture does, or is
// lent by an owner of its own, as shared memory that another process wrote is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace drevo {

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
  /// nothing else uses. Throws std::invalid_argument where it does not.
  PictureBlock(std::span<uint8_t> lent, std::shared_ptr<const void> keeper);
  PictureBlock(const PictureBlock&) = delete;
  PictureBlock& operator=(const PictureBlock&) = delete;
  ~PictureBlock();

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  class Pool;
  struct Free {
    void operator()(uint8_t* memory) const;
  };
  using Memory = std::unique_ptr<uint8_t[], Free>;

  size_t size_;
  Memory memory_;  ///< Null for lent memory.
  uint8_t* data_;
  std::shared_ptr<const void> keeper_;
};

}  // namespace drevo
