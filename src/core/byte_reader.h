// The bounded cursor through which all bytes from outside are read.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include "core/copy_values.h"

namespace drevo {

/// Reads numbers of one byte order from bytes that it does not own. A read past the end gives zero, or no bytes, and
/// fails the reader for good, so a parser reads a whole record and then asks Ok() once.
template <std::endian kOrder>
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool Ok() const { return ok_; }
  size_t Position() const { return position_; }
  size_t Remaining() const { return bytes_.size() - position_; }
  bool AtEnd() const { return Remaining() == 0; }
  /// What is left, without taking it.
  std::span<const uint8_t> Rest() const { return bytes_.subspan(position_); }
  /// Whether `count` records of `size` bytes are left: the check before allocating for a count that was read.
  bool Holds(uint64_t count, size_t size) const { return size == 0 || count <= Remaining() / size; }

  /// An unsigned number of 0 to 8 bytes.
  uint64_t Unsigned(size_t size) {
    const std::span<const uint8_t> bytes = Bytes(size);
    uint64_t value = 0;
    for (size_t i = 0; i < bytes.size(); ++i) value = value << 8 | bytes[kOrder == std::endian::big ? i : size - 1 - i];
    return value;
  }
  uint8_t U8() { return static_cast<uint8_t>(Unsigned(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
  uint32_t U24() { return static_cast<uint32_t>(Unsigned(3)); }
  uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }
  uint64_t U64() { return Unsigned(8); }
  int8_t I8() { return static_cast<int8_t>(U8()); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }

  std::span<const uint8_t> Bytes(uint64_t count) {
    if (count > Remaining()) {
      ok_ = false;
      position_ = bytes_.size();
      return {};
    }
    position_ += count;
    return bytes_.subspan(position_ - count, count);
  }
  /// Fills `target`, or leaves it as it was.
  void CopyTo(std::span<uint8_t> target) { CopyValues(Bytes(target.size()), target.begin()); }
  void Skip(uint64_t count) { Bytes(count); }

  /// Takes the next `count` bytes as a reader of their own, which starts out failed when they are not there.
  ByteReader Sub(uint64_t count) {
    ByteReader part(Bytes(count));
    part.ok_ = ok_;
    return part;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool ok_ = true;
};

using BigEndianReader = ByteReader<std::endian::big>;
using LittleEndianReader = ByteReader<std::endian::little>;

}  // namespace drevo
