#include "primitives/vector/aligned_memory.h"

#include <cstdlib>

#include "primitives/unaligned.h"

namespace drevo {
namespace {

/// The address of the heap's own block is kept just in front of the aligned one.
constexpr size_t kHeaderBytes = sizeof(void*);

}  // namespace

void* AllocateAligned(int64_t bytes) {
  if (bytes < 1 || bytes > INT32_MAX) return nullptr;
  void* const raw = std::malloc(kHeaderBytes + kBlockAlignment + bytes);
  if (!raw) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(raw) + kHeaderBytes;
  block += -reinterpret_cast<uintptr_t>(block) % kBlockAlignment;
  Store(block - kHeaderBytes, raw);
  return block;
}

void FreeAligned(void* block) {
  if (block) std::free(Load<void*>(static_cast<uint8_t*>(block) - kHeaderBytes));
}

}  // namespace drevo
