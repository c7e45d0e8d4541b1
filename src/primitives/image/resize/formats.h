// The sample types, pixel layouts and arithmetics over which the resize kernels are written.
#pragma once

#include <cstdint>

#include "primitives/dispatch/simd_level.h"

namespace drevo::resize {

enum class ElementType : int32_t { k8u, k16u, k32f, k16s };
inline constexpr int kElementTypeCount = 4;

/// The first `channels` of a pixel's `stride` elements are scaled; a destination pixel keeps the rest.
struct Layout {
  int32_t channels = 1;
  int32_t stride = 1;

  bool IsPacked() const { return channels == stride; }
  friend bool operator==(const Layout&, const Layout&) = default;
};

/// The CPU level chooses no instructions here, as SSE2 is all that the kernels need. It chooses how floats are grouped
/// and rounded, which shows in the last bits of a float and, rarely, as 1 in an integer.
enum class Arithmetic { kGeneric, kSse, kAvx };

inline Arithmetic CurrentArithmetic() {
  using enum Arithmetic;
  constexpr Arithmetic kByLevel[kSimdLevelCount] = {kGeneric, kSse, kSse, kSse, kAvx};
  return kByLevel[static_cast<int>(SimdCpuLevel())];
}

}  // namespace drevo::resize
