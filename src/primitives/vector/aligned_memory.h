// Memory that starts on a 32-byte boundary, for the tables and work rows of the primitives and for sample buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace drevo {

inline constexpr size_t kBlockAlignment = 32;

/// An uninitialised block for FreeAligned, or null when memory is short or `bytes` is outside 1 to 2^31 - 1.
void* AllocateAligned(int64_t bytes);

/// Accepts null.
void FreeAligned(void* block);

struct FreeVector {
  void operator()(void* block) const { FreeAligned(block); }
};

template <typename T>
using AlignedVector = std::unique_ptr<T[], FreeVector>;

/// `count` uninitialised elements, or null when memory is short, `count` is below 1 or the size reaches 2^31 bytes.
template <typename T>
requires std::is_trivially_copyable_v<T> AlignedVector<T> AllocateVector(int64_t count) {
  if (count < 1 || count > INT32_MAX) return nullptr;
  return AlignedVector<T>(static_cast<T*>(AllocateAligned(count * int64_t{sizeof(T)})));
}

}  // namespace drevo
