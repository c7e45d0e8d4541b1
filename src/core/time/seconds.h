// Between the seconds that hosts and options speak and the 100-ns times inside.
#pragma once

#include <algorithm>
#include <cmath>

#include "drevo/records.h"

namespace drevo {

/// Ten thousand hours: beyond the end of any source, and small enough to add and subtract without care.
inline constexpr Time kFarthestTime = 10'000 * 3600 * kSecond;

/// Rounds half away from zero and keeps within kFarthestTime either way. NaN is 0.
inline Time RoundToTime(double units) {
  constexpr auto kLimit = static_cast<double>(kFarthestTime);
  return std::isnan(units) ? 0 : std::llround(std::clamp(units, -kLimit, kLimit));
}

inline Time SecondsToTime(double seconds) { return RoundToTime(seconds * kSecond); }
constexpr double TimeToSeconds(Time time) { return static_cast<double>(time) / kSecond; }

}  // namespace drevo
