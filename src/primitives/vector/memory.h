// Clearing, filling, copying and moving vectors. Blocks that are large against the cache bypass it.
//
// The primitives answer kNullPointer, then kBadSize for a count below 1, and write nothing in either case.
#pragma once

#include <cstring>

#include "primitives/dispatch/streaming.h"
#include "primitives/types.h"

namespace drevo {

// The kernels: they check nothing and need no alignment. A streaming one ends with its own store fence.
void FillBlock_8u(uint8_t value, void* dst, size_t bytes, StoreMode mode);
void CopyBlock_8u(const void* src, void* dst, size_t bytes, StoreMode mode);

inline void FillBlock_8u(uint8_t value, void* dst, size_t bytes) {
  FillBlock_8u(value, dst, bytes, FillStoreMode(bytes));
}
inline void ZeroBlock_8u(void* dst, size_t bytes) { FillBlock_8u(0, dst, bytes); }
inline void CopyBlock_8u(const void* src, void* dst, size_t bytes) {
  CopyBlock_8u(src, dst, bytes, CopyStoreMode(bytes));
}
inline void MoveBlock_8u(const void* src, void* dst, size_t bytes) { std::memmove(dst, src, bytes); }

template <typename T>
SimdStatus ZeroVector(T* dst, int32_t count) {
  const SimdStatus status = CheckVectors(count, dst);
  if (status == SimdStatus::kOk) ZeroBlock_8u(dst, count * sizeof(T));
  return status;
}

SimdStatus FillVector_8u(uint8_t value, uint8_t* dst, int32_t count);

/// The vectors must be the same or not overlap.
template <typename T>
SimdStatus CopyVector(const T* src, T* dst, int32_t count) {
  const SimdStatus status = CheckVectors(count, src, dst);
  if (status == SimdStatus::kOk) CopyBlock_8u(src, dst, count * sizeof(T));
  return status;
}

/// The vectors may overlap.
template <typename T>
SimdStatus MoveVector(const T* src, T* dst, int32_t count) {
  const SimdStatus status = CheckVectors(count, src, dst);
  if (status == SimdStatus::kOk) MoveBlock_8u(src, dst, count * sizeof(T));
  return status;
}

}  // namespace drevo
