// Sorts a processor into one of the classes from which the CPU level is chosen.
#pragma once

#include <cstdint>

#include "primitives/dispatch/cpu_info.h"

namespace drevo {

enum class CpuTypeCode : int32_t {
  kUnknown = 0,

  // Models of Intel's family 6.
  kIntelModel15 = 33,
  kIntelModel15ManyCores = 34,
  kIntelModel23 = 35,
  kIntelModel28 = 36,
  kIntelModel26 = 37,

  // Any other processor, by its best instruction set.
  kSse = 64,
  kSse2 = 65,
  kSse3 = 66,
  kSsse3 = 67,
  kSse41 = 68,
  kSse42 = 69,
  kAvx = 70,
  kLongMode = 96,

  // SelectSimdLevel accepts these, but detection never gives them.
  kUnspecified = -1,
  kSse3Alias = 32,
  kSse4Alias = 38,
  kSse4SecondAlias = 71,
};

/// AVX counts only when the operating system saves its registers.
CpuTypeCode DetectCpuType(const Cpu& cpu = ThisCpu());

/// The code to hand to SelectSimdLevel at start-up. Detection gives kUnknown only when CPUID reports no SSE of any
/// kind, so there is nothing left to fall back on.
inline CpuTypeCode GetCpuLevel() { return DetectCpuType(); }

}  // namespace drevo
