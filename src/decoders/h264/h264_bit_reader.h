// The variable-length codes of H.264's headers.
#pragma once

#include <bit>

#include "decoders/bitstream/bit_reader.h"

namespace drevo::h264 {

/// Reads a payload without emulation prevention. A value out of bounds reads as 0 and fails the reader for good, so a
/// parser can use every value at once and asks `Ok` at the end.
class H264BitReader : public BitReader {
 public:
  using BitReader::BitReader;

  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }

  /// ue(v). A prefix that runs to the end gives 0.
  uint32_t ReadUE(uint32_t most = UINT32_MAX) {
    constexpr uint32_t kLongestPrefix = 31;
    uint32_t zeros = 0;
    while (!ReadBit()) {
      if (Remaining() == 0) return 0;
      ++zeros;
    }
    if (zeros <= kLongestPrefix) {
      if (const uint32_t value = (1u << zeros) - 1 + ReadBits(zeros); value <= most) return value;
    }
    Fail();
    return 0;
  }

  /// se(v).
  int32_t ReadSE() {
    const int64_t code = ReadUE();
    return static_cast<int32_t>(code % 2 ? (code + 1) / 2 : -code / 2);
  }

  /// Whether anything lies before the stop bit, which is the last one that is set.
  bool HasMoreData() const {
    size_t size = bytes_.size();
    while (size > 0 && bytes_[size - 1] == 0) --size;
    return size > 0 && Position() < 8 * size - 1 - std::countr_zero(bytes_[size - 1]);
  }

 private:
  bool ok_ = true;
};

}  // namespace drevo::h264
