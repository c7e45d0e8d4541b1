// One pixel repeated along a row, for the operations that take a constant for each channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace drevo {

class PixelPattern {
 public:
  /// The shortest run of whole SIMD vectors that also holds whole pixels of 1, 3 and 4 bytes.
  static constexpr size_t kPeriod = 48;

  explicit PixelPattern(std::span<const uint8_t> pixel) {
    for (size_t i = 0; i < sizeof bytes_; ++i) bytes_[i] = pixel[i % pixel.size()];
  }

  /// The kPeriod bytes that lie `offset` bytes into a row.
  const uint8_t* At(size_t offset) const { return bytes_ + offset % kPeriod; }

 private:
  uint8_t bytes_[2 * kPeriod];
};

}  // namespace drevo
