// The three-byte sample of 20-bit and 24-bit blocks.
#pragma once

#include <cstdint>

namespace drevo {

struct Int24 {
  static constexpr int32_t kMax = (1 << 23) - 1;
  static constexpr int32_t kMin = -(1 << 23);

  /// Keeps the low 24 bits.
  static constexpr Int24 From(int32_t value) {
    return {{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16)}};
  }
  constexpr int32_t Value() const { return bytes[0] | bytes[1] << 8 | static_cast<int8_t>(bytes[2]) << 16; }

  uint8_t bytes[3];
};
static_assert(sizeof(Int24) == 3);

}  // namespace drevo
