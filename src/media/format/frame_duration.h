// Frame rates and durations. Containers round both, so those near a broadcast rate are snapped to its exact value.
#pragma once

#include "drevo/records.h"

namespace drevo {

/// The rate of a source that gives none.
inline constexpr double kDefaultFrameRate = 25;
/// No source or request has more frames a second.
inline constexpr double kMaxFrameRate = 1000;

/// Whether `rate` is one that a source may be said to have; NaN is not.
constexpr bool IsPlausibleFrameRate(double rate) { return rate > 0 && rate <= kMaxFrameRate; }

constexpr bool AreRatesEqual(double a, double b) { return a - b < 0.01 && b - a < 0.01; }

struct SnappedDuration {
  Time rounded = 0;  ///< `exact` to the nearest unit.
  double exact = 0;
  bool snapped = false;
};

/// The duration of the broadcast rate that `duration` is close to; else `duration` itself.
SnappedDuration SnapFrameDuration(Time duration);

/// The exact broadcast rate that `rate` is close to; else `rate` itself.
double SnapFrameRate(double rate);

/// The snapped duration of a frame. `fallback` stands in for the duration of a rate that is not positive.
double FrameRateToExactDuration(double rate, double fallback);
Time FrameRateToDuration(double rate, Time fallback);

/// The same for a format; with `perField`, that of a field when the format is interlaced.
double GetFrameDuration(const VideoFormatDesc& video, bool perField, double fallback);

}  // namespace drevo
