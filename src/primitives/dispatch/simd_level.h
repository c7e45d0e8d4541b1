// The process-wide CPU level, and the table through which a primitive reaches its build for that level.
//
// Level 0 is baseline x86-64, which includes SSE2. A primitive that needs no more, and whose results do not depend on
// the level, is one plain function that serves all levels. Code that needs more lives in a source whose name ends in
// _sse3, _ssse3, _sse4 or _avx, which is compiled for that level. Such a source must not emit an inline function or a
// template instance that other sources share, because the linker could keep that copy for level 0 too: its helpers
// have internal linkage or are always inlined. A test inspects the objects for this.
#pragma once

#include <atomic>

#include "primitives/dispatch/cpu_type.h"
#include "primitives/types.h"

namespace drevo {

enum class SimdLevel : int32_t { kGeneric, kSse3, kSsse3, kSse4, kAvx };
inline constexpr int kSimdLevelCount = 5;

namespace internal {
extern std::atomic<SimdLevel> simdCpuLevel;
}

/// kGeneric until SelectSimdLevel is called.
inline SimdLevel SimdCpuLevel() { return internal::simdCpuLevel.load(std::memory_order_relaxed); }

/// Switches all primitives to the level for a class of processor; start-up passes it GetCpuLevel(). For a code that has
/// no level, answers kUnknownCpuType and changes nothing.
SimdStatus SelectSimdLevel(CpuTypeCode code);

/// The five builds of a function, by level. Calling the table calls the build of the current level:
///
///   constexpr SimdDispatchTable kSwapRow{SwapRow_Generic, SwapRow_Generic, SwapRow_Ssse3, SwapRow_Ssse3, SwapRow_Avx};
///   kSwapRow(row, count);
template <typename Result, typename... Args>
class SimdDispatchTable {
 public:
  using Build = Result (*)(Args...);

  constexpr SimdDispatchTable(Result (*generic)(Args...), Build sse3, Build ssse3, Build sse4, Build avx)
      : builds_{generic, sse3, ssse3, sse4, avx} {}

  Build Current() const { return builds_[static_cast<int>(SimdCpuLevel())]; }
  Result operator()(Args... args) const { return Current()(args...); }

 private:
  Build builds_[kSimdLevelCount];
};

}  // namespace drevo
