// Counted blocks of bytes that grow on demand and never shrink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/auto_obj_base.h"

namespace drevo {

// The allocation policies. Alloc answers null on failure, and sets `bytes` to the capacity that the block really has.

/// Blocks aligned to 16 bytes.
struct CHeapAlloc {
  static uint8_t* Alloc(uint32_t& bytes);
  static void Free(uint8_t* block, uint32_t capacity);
};

struct CNewAlloc {
  static uint8_t* Alloc(uint32_t& bytes);
  static void Free(uint8_t* block, uint32_t capacity);
};

/// Whole zeroed pages, as unbuffered reading needs them.
struct CVirtualAlloc {
  static uint8_t* Alloc(uint32_t& bytes);
  static void Free(uint8_t* block, uint32_t capacity);
};

/// One block with a used size and a capacity, both below 4 GiB. An operation that answers E_OUTOFMEMORY leaves it
/// empty. Only the count is thread-safe.
template <class Alloc = CHeapAlloc>
class CBLOBHolder final : public AutoObjBase {
 public:
  CBLOBHolder() = default;
  CBLOBHolder(const CBLOBHolder&) = delete;
  CBLOBHolder& operator=(const CBLOBHolder&) = delete;
  ~CBLOBHolder() override { Free(); }

  /// A counted holder with a copy of `bytes`. Throws std::bad_alloc.
  static ComPtr<CBLOBHolder> Create(std::span<const uint8_t> bytes = {});

  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }
  uint32_t Size() const { return size_; }
  uint32_t Capacity() const { return capacity_; }
  std::span<uint8_t> Bytes() { return {data_, size_}; }
  std::span<const uint8_t> Bytes() const { return {data_, size_}; }

  /// S_FALSE when the block was large enough and kept its bytes; S_OK when a new one replaces it and they are lost.
  HRESULT SetSize(uint64_t size);

  /// Makes room for `size` live bytes that begin with those after the first `*consumed` (all, when that is null).
  /// S_FALSE when they stayed where they were, so that the used size is `*consumed` + `size`; S_OK when they moved to
  /// the start and `*consumed` became 0.
  HRESULT ResizeKeepTail(uint64_t size, uint32_t* consumed = nullptr);
  /// The same, and sets the live bytes that are new to `fill`.
  HRESULT ResizeKeepTailFill(uint64_t size, uint8_t fill, uint32_t* consumed = nullptr);

  /// Fills the used bytes from `offset` on; `count` of them, unless that is negative.
  CBLOBHolder& FillBytes(uint8_t value, uint32_t offset = 0, int32_t count = -1);
  /// Copies as much of `bytes` to `offset` as the used size holds, and says how much that was.
  uint32_t Write(uint32_t offset, std::span<const uint8_t> bytes);

  void Free();

 private:
  /// Moves to a new block of `size` bytes that begins with `keep`.
  HRESULT Reallocate(uint64_t size, std::span<const uint8_t> keep);
  std::span<uint8_t> From(uint32_t offset) { return Bytes().subspan(offset < size_ ? offset : size_); }

  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

extern template class CBLOBHolder<CHeapAlloc>;
extern template class CBLOBHolder<CNewAlloc>;
extern template class CBLOBHolder<CVirtualAlloc>;

}  // namespace drevo
