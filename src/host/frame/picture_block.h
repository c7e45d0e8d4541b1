// The memory of pictures. It comes from a pool, because fresh pages cost more than converting a picture does.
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
  PictureBlock(const PictureBlock&) = delete;
  PictureBlock& operator=(const PictureBlock&) = delete;
  ~PictureBlock();

  uint8_t* Data() const { return memory_.get(); }
  size_t Size() const { return size_; }

 private:
  class Pool;
  struct Free {
    void operator()(uint8_t* memory) const;
  };
  using Memory = std::unique_ptr<uint8_t[], Free>;

  size_t size_;
  Memory memory_;
};

}  // namespace drevo
