/*
 * Maps a processor class to one of five levels and publishes it in a process-wide atomic, which
 * dispatch tables read on each call.
 */
#include "primitives/dispatch/simd_level.h"

#include <optional>

namespace drevo {
namespace {

std::optional<SimdLevel> LevelFor(CpuTypeCode code) {
  using enum CpuTypeCode;
  switch (code) {
    case kUnspecified:
    case kUnknown:
    case kLongMode: return SimdLevel::kGeneric;
    case kSse3Alias:
    case kSse3: return SimdLevel::kSse3;
    case kIntelModel15:
    case kIntelModel15ManyCores:
    case kIntelModel28:
    case kSsse3: return SimdLevel::kSsse3;
    case kIntelModel23:
    case kIntelModel26:
    case kSse41:
    case kSse42:
    case kSse4Alias:
    case kSse4SecondAlias: return SimdLevel::kSse4;
    case kAvx: return SimdLevel::kAvx;
    // kSse and kSse2 end here as well, so selecting them leaves the current level in place.
    default: return std::nullopt;
  }
}

}  // namespace

// Constant initialization lets static constructors elsewhere read a valid level.
constinit std::atomic<SimdLevel> internal::simdCpuLevel = SimdLevel::kGeneric;

SimdStatus SelectSimdLevel(CpuTypeCode code) {
  const std::optional<SimdLevel> level = LevelFor(code);
  if (!level) return SimdStatus::kUnknownCpuType;
  // Relaxed order is enough, as the level guards no other data.
  internal::simdCpuLevel.store(*level, std::memory_order_relaxed);
  return SimdStatus::kOk;
}

}  // namespace drevo
