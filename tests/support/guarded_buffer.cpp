/*
 * Sets test data at a chosen misalignment between guard bytes, and looks at those bytes again on
 * destruction. GuardedBytes owns the storage and its outer guards, and GuardedImage lays rows and
 * gaps inside it. The image's destructor runs before that of its `bytes_`, so the gaps are checked
 * while the storage is still there.
 */
#include "support/guarded_buffer.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <utility>

namespace drevo::test {
namespace {

constexpr size_t kBoundary = 64;
constexpr size_t kGuardBytes = 64;

/// True when the first byte is a guard byte and every other equals the one before it.
bool IsUntouched(const uint8_t* begin, const uint8_t* end) {
  // Comparing the range with itself, shifted by one byte, holds only if all its bytes equal the
  // first.
  return begin == end || (*begin == GuardedBytes::kGuardByte && std::memcmp(begin, begin + 1, end - begin - 1) == 0);
}

}  // namespace

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  // The generator turns a seed of 0 into 1, so without the addition seeds 0 and 1 would give the
  // same bytes.
  std::minstd_rand random(seed + 1);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() >> 11);
  return bytes;
}

GuardedBytes::GuardedBytes(size_t size, size_t offset)
    : storage_(kGuardBytes + kBoundary + offset + size + kGuardBytes, kGuardByte), size_(size) {
  uint8_t* const afterGuard = storage_.data() + kGuardBytes;
  // The negated address modulo 64 is the distance to the next boundary: 48 for an address that
  // ends in 0x10, 0 for an aligned one. It is at most 63, which the extra `kBoundary` bytes cover.
  data_ = afterGuard + -reinterpret_cast<uintptr_t>(afterGuard) % kBoundary + offset;
  ASAN_POISON_MEMORY_REGION(storage_.data(), storage_.size());
  ASAN_UNPOISON_MEMORY_REGION(data_, size_);
}

// Moving the vector keeps its block, so `data_` stays valid; the null left behind makes the other
// destructor skip its checks.
GuardedBytes::GuardedBytes(GuardedBytes&& other) noexcept
    : storage_(std::move(other.storage_)), data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}

GuardedBytes::~GuardedBytes() {
  if (!data_) return;
  // The checks below read the guards themselves, so the poison has to go first.
  ASAN_UNPOISON_MEMORY_REGION(storage_.data(), storage_.size());
  EXPECT_TRUE(IsUntouched(storage_.data(), data_)) << "wrote before a buffer of " << size_ << " bytes";
  EXPECT_TRUE(IsUntouched(data_ + size_, storage_.data() + storage_.size()))
      << "wrote behind a buffer of " << size_ << " bytes";
}

// No padding follows the last row: 3 rows of 10 bytes with 6 between them take 42 bytes, and the
// outer guard starts right behind.
GuardedImage::GuardedImage(size_t rowBytes, int rows, ImageLayout layout)
    : rowBytes_(rowBytes),
      rows_(rows),
      step_(static_cast<int32_t>(rowBytes + layout.padding) * (layout.bottomUp ? -1 : 1)),
      bytes_(rows > 0 ? rows * (rowBytes + layout.padding) - layout.padding : 0, layout.offset) {}

// `rows` must not be 0 here, as the row size comes from dividing by it.
GuardedImage::GuardedImage(std::span<const uint8_t> pixels, int rows, ImageLayout layout)
    : GuardedImage(pixels.size() / rows, rows, layout) {
  for (int y = 0; y < rows_; ++y) std::copy_n(pixels.data() + y * rowBytes_, rowBytes_, Row(y));
}

GuardedImage::~GuardedImage() {
  if (!bytes_.Data()) return;
  const size_t pitch = std::abs(step_);
  for (int gap = 0; gap + 1 < rows_; ++gap) {
    const uint8_t* row = bytes_.Data() + gap * pitch;
    if (IsUntouched(row + rowBytes_, row + pitch)) continue;
    ADD_FAILURE() << "wrote between rows of " << rowBytes_ << " bytes";
    // One failure is enough for each image.
    break;
  }
}

// Bottom-up, with 3 rows and a step of -16, row 0 lies at byte 32 and row 2 at byte 0.
uint8_t* GuardedImage::Row(int y) const { return bytes_.Data() + ptrdiff_t{step_} * (step_ < 0 ? y - (rows_ - 1) : y); }

std::vector<uint8_t> GuardedImage::Pixels() const {
  std::vector<uint8_t> pixels(rowBytes_ * rows_);
  for (int y = 0; y < rows_; ++y) std::copy_n(Row(y), rowBytes_, pixels.data() + y * rowBytes_);
  return pixels;
}

}  // namespace drevo::test
