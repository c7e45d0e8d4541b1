// The loop under the element-wise kernels. A kernel only says what happens to one block of elements.
#pragma once

#include <cstdint>
#include <cstring>

#include "primitives/unaligned.h"

namespace drevo {

/// Calls `step(const uint8_t* in, uint8_t* out)` for each block of `kCount` elements, which are `kSrcBytes` and
/// `kDstBytes` wide. `step` may read `out` before it writes it.
///
/// A last, partial block goes through padded copies. So nothing outside the vectors is touched, and every element meets
/// the same instructions, which keeps the results for NaNs and overflows independent of their position.
template <size_t kCount, size_t kSrcBytes, size_t kDstBytes, typename Step>
[[gnu::always_inline]] inline void ForEachBlock(const void* src, void* dst, size_t count, Step step) {
  const auto* in = static_cast<const uint8_t*>(src);
  auto* out = static_cast<uint8_t*>(dst);
#pragma GCC unroll 2
  for (size_t blocks = count / kCount; blocks > 0; --blocks) {
    step(in, out);
    in += kCount * kSrcBytes;
    out += kCount * kDstBytes;
  }

  const size_t rest = count % kCount;
  if (rest == 0) return;
  uint8_t lastIn[kCount * kSrcBytes] = {};
  uint8_t lastOut[kCount * kDstBytes] = {};
  std::memcpy(lastIn, in, rest * kSrcBytes);
  std::memcpy(lastOut, out, rest * kDstBytes);
  step(lastIn, lastOut);
  std::memcpy(out, lastOut, rest * kDstBytes);
}

/// dst = operation(src), one SIMD vector at a time. The two may be the same.
template <typename T, typename Operation>
[[gnu::always_inline]] inline void MapVectors(const T* src, T* dst, size_t count, Operation operation) {
  ForEachBlock<kVectorBytes / sizeof(T), sizeof(T), sizeof(T)>(
      src, dst, count, [=](const uint8_t* in, uint8_t* out) { Store(out, operation(Load(in))); });
}

/// srcDst = operation(src, srcDst), one SIMD vector at a time. The two may be the same.
template <typename T, typename Operation>
[[gnu::always_inline]] inline void CombineVectors(const T* src, T* srcDst, size_t count, Operation operation) {
  ForEachBlock<kVectorBytes / sizeof(T), sizeof(T), sizeof(T)>(
      src, srcDst, count, [=](const uint8_t* in, uint8_t* out) { Store(out, operation(Load(in), Load(out))); });
}

}  // namespace drevo
