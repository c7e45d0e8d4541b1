// Buffers for testing code that works on raw memory: at any misalignment, and fenced by guard bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace drevo::test {

/// The same bytes for the same seed.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed);

/// Bytes that start `offset` bytes past a 64-byte boundary and hold kGuardByte at first. The running test fails if a
/// byte around them has changed by the time they are destroyed; the address sanitizer reports reads there too.
class GuardedBytes {
 public:
  static constexpr uint8_t kGuardByte = 0xA5;

  GuardedBytes(size_t size, size_t offset);
  ~GuardedBytes();
  GuardedBytes(GuardedBytes&& other) noexcept;

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  std::vector<uint8_t> storage_;
  uint8_t* data_;
  size_t size_;
};

/// A vector of `T` in GuardedBytes. The offset is in bytes, so the elements may be misaligned: read them with Values.
template <typename T>
class GuardedVector {
 public:
  explicit GuardedVector(size_t count, size_t offset = 0) : bytes_(count * sizeof(T), offset) {}
  explicit GuardedVector(std::span<const T> values, size_t offset = 0) : GuardedVector(values.size(), offset) {
    if (!values.empty()) std::memcpy(bytes_.Data(), values.data(), bytes_.Size());
  }

  T* Data() const { return reinterpret_cast<T*>(bytes_.Data()); }

  std::vector<T> Values() const {
    std::vector<T> values(bytes_.Size() / sizeof(T));
    if (!values.empty()) std::memcpy(values.data(), bytes_.Data(), bytes_.Size());
    return values;
  }

 private:
  GuardedBytes bytes_;
};

struct ImageLayout {
  size_t offset = 0;      ///< Of the lowest row, from a 64-byte boundary.
  size_t padding = 0;     ///< Guard bytes between the rows.
  bool bottomUp = false;  ///< Gives a negative step.
};

/// An image in GuardedBytes. The running test also fails if the padding between the rows has changed.
class GuardedImage {
 public:
  GuardedImage(size_t rowBytes, int rows, ImageLayout layout = {});

  /// `pixels` holds the rows one after the other, without padding.
  GuardedImage(std::span<const uint8_t> pixels, int rows, ImageLayout layout = {});

  ~GuardedImage();
  GuardedImage(GuardedImage&&) = default;

  /// The first row.
  template <typename T = uint8_t>
  T* Data() const {
    return reinterpret_cast<T*>(Row(0));
  }
  int32_t Step() const { return step_; }
  uint8_t* Row(int y) const;

  /// The rows one after the other, without padding.
  std::vector<uint8_t> Pixels() const;

 private:
  size_t rowBytes_;
  int rows_;
  int32_t step_;
  GuardedBytes bytes_;
};

}  // namespace drevo::test
