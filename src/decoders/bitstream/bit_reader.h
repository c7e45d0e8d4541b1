// The bounded cursor for syntax that is not aligned to bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace drevo {

/// Reads the most significant bit first, from bytes that it does not own. Bits past the end read as 0.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  /// Both in bits.
  size_t Position() const { return position_; }
  size_t Remaining() const { return position_ < 8 * bytes_.size() ? 8 * bytes_.size() - position_ : 0; }

  bool ReadBit() {
    const size_t at = position_++;
    return at / 8 < bytes_.size() && (bytes_[at / 8] >> (7 - at % 8) & 1);
  }
  /// At most 32.
  uint32_t ReadBits(uint32_t count) {
    uint32_t value = 0;
    while (count-- > 0) value = value << 1 | ReadBit();
    return value;
  }
  void SkipBits(size_t count) { position_ += count; }

 protected:
  std::span<const uint8_t> bytes_;

 private:
  size_t position_ = 0;
};

}  // namespace drevo
