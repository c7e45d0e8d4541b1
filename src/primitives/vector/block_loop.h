// The loop under the element-wise kernels. A kernel only says what happens to one block of elements.
#pragma once

#include <cstdint>
#include <cstring>

#include "primitives/dispatch/streaming.h"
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
#pragma GCC unroll 4
  for (size_t blocks = count / kCount; blocks > 0; --blocks) {
    step(in, out);
    in += kCount * kSrcBytes;
    out += kCount * kDstBytes;
  }

  const size_t rest = count % kCount;
  if (rest == 0) return;
  uint8_t lastIn[kCount * kSrcBytes] = {};
  alignas(kVectorBytes) uint8_t lastOut[kCount * kDstBytes] = {};
  std::memcpy(lastIn, in, rest * kSrcBytes);
  std::memcpy(lastOut, out, rest * kDstBytes);
  step(lastIn, lastOut);
  std::memcpy(out, lastOut, rest * kDstBytes);
}

/// dst = operation(src), one SIMD vector at a time. The two may be the same. For streaming, see StoreVector.
template <StoreMode kMode = StoreMode::kCached, typename T, typename Operation>
[[gnu::always_inline]] inline void MapVectors(const T* src, T* dst, size_t count, Operation operation) {
  ForEachBlock<kVectorBytes / sizeof(T), sizeof(T), sizeof(T)>(
      src, dst, count, [=](const uint8_t* in, uint8_t* out) { StoreVector<kMode>(out, operation(Load(in))); });
}

/// srcDst = operation(src, srcDst), one SIMD vector at a time. The two may be the same.
template <typename T, typename Operation>
[[gnu::always_inline]] inline void CombineVectors(const T* src, T* srcDst, size_t count, Operation operation) {
  ForEachBlock<kVectorBytes / sizeof(T), sizeof(T), sizeof(T)>(
      src, srcDst, count, [=](const uint8_t* in, uint8_t* out) { Store(out, operation(Load(in), Load(out))); });
}

/// Converts to a type twice as wide. `widen` turns the lower half of a SIMD vector into a whole one.
template <typename Src, typename Dst, typename Widen>
void WidenVector(const Src* src, Dst* dst, size_t count, StoreMode mode, Widen widen) {
  constexpr size_t kCount = kVectorBytes / sizeof(Dst);
  const size_t headBytes = BytesToAlignment(dst);
  const bool streaming = mode == StoreMode::kStreaming && headBytes % sizeof(Dst) == 0 && count >= kCount;
  const size_t cached = streaming ? headBytes / sizeof(Dst) : count;
  ForEachBlock<kCount, sizeof(Src), sizeof(Dst)>(
      src, dst, cached, [=](const uint8_t* in, uint8_t* out) { Store(out, widen(LoadHalf(in))); });
  ForEachBlock<kCount, sizeof(Src), sizeof(Dst)>(
      src + cached, dst + cached, count - cached,
      [=](const uint8_t* in, uint8_t* out) { StoreVector<StoreMode::kStreaming>(out, widen(LoadHalf(in))); });
  FinishStores(mode);
}

}  // namespace drevo
