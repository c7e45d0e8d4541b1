// Runs a check at every CPU level. Its user links the primitives.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "primitives/dispatch/simd_level.h"

namespace drevo {

inline void PrintTo(SimdStatus status, std::ostream* out) { *out << "status " << static_cast<int>(status); }
inline void PrintTo(SimdLevel level, std::ostream* out) { *out << "level " << static_cast<int>(level); }

}  // namespace drevo

namespace drevo::test {

/// Selects a CPU level, and the earlier one again at the end of the scope.
class ScopedSimdLevel {
 public:
  explicit ScopedSimdLevel(SimdLevel level) { Select(level); }
  ~ScopedSimdLevel() { Select(previous_); }
  ScopedSimdLevel(const ScopedSimdLevel&) = delete;
  ScopedSimdLevel& operator=(const ScopedSimdLevel&) = delete;

  /// The highest level that this machine can run.
  static SimdLevel Best() {
    static const CpuTypeCode code = GetCpuLevel();
    const ScopedSimdLevel restore(SimdLevel::kGeneric);
    SelectSimdLevel(code);
    return SimdCpuLevel();
  }

 private:
  static void Select(SimdLevel level) {
    using enum CpuTypeCode;
    constexpr CpuTypeCode kCodes[] = {kUnknown, kSse3, kSsse3, kSse41, kAvx};
    SelectSimdLevel(kCodes[static_cast<int>(level)]);
  }

  const SimdLevel previous_ = SimdCpuLevel();
};

/// Calls `check()` once at each level that this machine can run; SimdCpuLevel() tells it which. Stops after a level
/// that failed.
template <typename Check>
void ForEachSimdLevel(Check check) {
  for (int level = 0; level <= static_cast<int>(ScopedSimdLevel::Best()); ++level) {
    SCOPED_TRACE(testing::Message() << "CPU level " << level);
    const ScopedSimdLevel selected{SimdLevel{level}};
    check();
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace drevo::test
