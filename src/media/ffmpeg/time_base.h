// Between FFmpeg's time stamps and rationals and our 100-ns times and frame rates.
#pragma once

#include "drevo/records.h"
#include "media/ffmpeg/api.h"

namespace drevo {

static_assert(kNoTime == AV_NOPTS_VALUE);

/// The time base in which a time stamp is a `Time`.
inline constexpr AVRational kTimeBase100ns{1, kSecond};

/// Both conversions round half away from zero and pass `kNoTime` through, which also stands for a result that does not
/// fit. A time base with a zero term, like none, counts microseconds.
Time TimestampTo100ns(int64_t timestamp, AVRational timeBase = {});
int64_t Time100nsToTimeBase(Time time, AVRational timeBase = {});

/// The last time stamp whose time, as TimestampTo100ns gives it, is `time` or earlier: the stamp of the frame that
/// shows at a time written as the module writes the times of frames. A time rounded down to a stamp is not that: at
/// 29.97's stamps of 333666.67 units, stamp 5 lies at 1668333.33 and is written as 1668333, from which a stamp rounded
/// down is 4. `kNoTime` passes through, and is also the answer for a negative time base.
int64_t LastTimestampAtOrBefore(Time time, AVRational timeBase = {});

/// The time base of a frame rate: 1/25, 1001/30000, or 10000/125000 for 12.5. With `invert`, the rate itself. A rate
/// that no such rational can hold counts as 25.
AVRational FrameRateToRational(double rate, bool invert = false);

/// 0 for a denominator of 0.
constexpr double RationalToRate(AVRational rate) { return rate.den ? static_cast<double>(rate.num) / rate.den : 0; }

/// x : y in lowest terms, or the nearest ratio whose terms fit; 0 : 0 stays.
AVRational ReduceRatio(int64_t x, int64_t y);

}  // namespace drevo
