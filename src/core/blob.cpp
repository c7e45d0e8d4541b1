/*
 * Implements a growable byte block over three ways to allocate: aligned heap, plain `new` and
 * whole pages. Resizing reuses the block while its capacity is enough; otherwise Reallocate takes
 * a new one, copies what is to be kept and frees the old. A policy may raise the capacity, and the
 * holder hands that value back on freeing. Filling and writing stay within the used size.
 */
#include "core/blob.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/os/memory.h"

namespace drevo {
namespace {

// Allocation and release must name the same alignment.
constexpr std::align_val_t kHeapAlignment{16};

}  // namespace

uint8_t* CHeapAlloc::Alloc(uint32_t& bytes) {
  alignas(16) static uint8_t nothing;
  // Null would mean failure, so zero bytes get a shared address, which Free recognises by the
  // capacity 0.
  if (bytes == 0) return &nothing;
  return static_cast<uint8_t*>(::operator new(bytes, kHeapAlignment, std::nothrow));
}

void CHeapAlloc::Free(uint8_t* block, uint32_t capacity) {
  if (capacity != 0) ::operator delete(block, kHeapAlignment);
}

uint8_t* CNewAlloc::Alloc(uint32_t& bytes) { return new (std::nothrow) uint8_t[bytes]; }
void CNewAlloc::Free(uint8_t* block, uint32_t /*capacity*/) { delete[] block; }

uint8_t* CVirtualAlloc::Alloc(uint32_t& bytes) {
  // Computed in 64 bits, since rounding up can reach 4 GiB. With pages of 4096 bytes, 5000 becomes
  // 8192.
  const uint64_t wholePages = (uint64_t{bytes} + kPageSize - 1) / kPageSize * kPageSize;
  if (wholePages > UINT32_MAX) return nullptr;
  bytes = static_cast<uint32_t>(wholePages);
  return AllocatePages(bytes);
}

void CVirtualAlloc::Free(uint8_t* block, uint32_t capacity) { FreePages(block, capacity); }

template <class Alloc>
ComPtr<CBLOBHolder<Alloc>> CBLOBHolder<Alloc>::Create(std::span<const uint8_t> bytes) {
  auto holder = MakeCounted<CBLOBHolder>();
  if (!bytes.empty() && Failed(holder->Reallocate(bytes.size(), bytes))) throw std::bad_alloc();
  return holder;
}

template <class Alloc>
HRESULT CBLOBHolder<Alloc>::SetSize(uint64_t size) {
  if (size > capacity_) return Reallocate(size, {});
  // The size is at most the capacity here, so the cast loses nothing.
  size_ = static_cast<uint32_t>(size);
  return S_FALSE;
}

template <class Alloc>
HRESULT CBLOBHolder<Alloc>::ResizeKeepTail(uint64_t size, uint32_t* consumed) {
  // With a capacity of 100, 80 bytes used and 60 consumed, the tail is 20 bytes: a size of 40 fits
  // behind the 60 and stays, 50 moves the tail to the start, and 120 takes a new block.
  const std::span<const uint8_t> tail = From(consumed ? *consumed : 0);
  const uint32_t skipped = size_ - static_cast<uint32_t>(tail.size());
  if (size > 0 && !tail.empty() && size <= capacity_ - skipped) {
    size_ = skipped + static_cast<uint32_t>(size);
    return S_FALSE;
  }
  if (consumed) *consumed = 0;
  if (size > capacity_) return Reallocate(size, tail);
  // The old and the new place may overlap, which memcpy does not allow.
  if (!tail.empty()) std::memmove(data_, tail.data(), tail.size());
  size_ = static_cast<uint32_t>(size);
  return S_OK;
}

template <class Alloc>
HRESULT CBLOBHolder<Alloc>::ResizeKeepTailFill(uint64_t size, uint8_t fill, uint32_t* consumed) {
  // Both are read before the resize changes them. In place, new bytes start at the old end,
  // otherwise behind the moved tail. After a failure the used size is 0, so nothing is filled.
  const uint32_t usedBefore = size_;
  const auto tailBytes = static_cast<uint32_t>(From(consumed ? *consumed : 0).size());
  const HRESULT result = ResizeKeepTail(size, consumed);
  FillBytes(fill, result == S_FALSE ? usedBefore : tailBytes);
  return result;
}

template <class Alloc>
CBLOBHolder<Alloc>& CBLOBHolder<Alloc>::FillBytes(uint8_t value, uint32_t offset, int32_t count) {
  const std::span<uint8_t> rest = From(offset);
  std::fill_n(rest.data(), count < 0 ? rest.size() : std::min<size_t>(count, rest.size()), value);
  return *this;
}

template <class Alloc>
uint32_t CBLOBHolder<Alloc>::Write(uint32_t offset, std::span<const uint8_t> bytes) {
  const std::span<uint8_t> rest = From(offset);
  const size_t count = std::min(bytes.size(), rest.size());
  std::copy_n(bytes.data(), count, rest.data());
  return static_cast<uint32_t>(count);
}

template <class Alloc>
void CBLOBHolder<Alloc>::Free() {
  if (data_) Alloc::Free(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

template <class Alloc>
HRESULT CBLOBHolder<Alloc>::Reallocate(uint64_t size, std::span<const uint8_t> keep) {
  auto capacity = static_cast<uint32_t>(size);
  uint8_t* block = size <= UINT32_MAX ? Alloc::Alloc(capacity) : nullptr;
  // `keep` may lie in the old block, so it is copied before Free. The old block goes even when the
  // allocation failed, which leaves the holder empty.
  if (block) std::copy_n(keep.data(), keep.size(), block);
  Free();
  if (!block) return E_OUTOFMEMORY;
  data_ = block;
  size_ = static_cast<uint32_t>(size);
  capacity_ = capacity;
  return S_OK;
}

// The members are defined in this source file, so a new policy needs a line here and one in the
// header.
template class CBLOBHolder<CHeapAlloc>;
template class CBLOBHolder<CNewAlloc>;
template class CBLOBHolder<CVirtualAlloc>;

}  // namespace drevo
