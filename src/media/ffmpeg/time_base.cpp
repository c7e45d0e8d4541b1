#include "media/ffmpeg/time_base.h"

#include <climits>
#include <cmath>

#include "media/format/frame_duration.h"

namespace drevo {
namespace {

int64_t Rescale(int64_t value, int64_t multiplier, int64_t divisor) {
  if (value == kNoTime) return kNoTime;
  // FFmpeg takes positive factors only.
  if ((multiplier < 0) != (divisor < 0)) value = -value;
  return av_rescale_rnd(value, std::abs(multiplier), std::abs(divisor), AV_ROUND_NEAR_INF);
}

AVRational OrMicroseconds(AVRational timeBase) {
  return timeBase.num && timeBase.den ? timeBase : AVRational{1, AV_TIME_BASE};
}

double DistanceFromInteger(double value) { return std::abs(value - std::round(value)); }

AVRational TimeBaseOfRate(double rate) {
  constexpr int kFineScale = 10'000;
  if (!(rate * kFineScale >= 1 && rate * kFineScale <= INT_MAX)) rate = kDefaultFrameRate;

  const auto whole = static_cast<int>(std::round(rate));
  if (whole >= 1 && DistanceFromInteger(rate) < 0.005) return {1, whole};
  if (whole >= 1 && DistanceFromInteger(rate * 1001 / 1000) < 0.01) return {1001, whole * 1000};
  return {kFineScale, static_cast<int>(rate * kFineScale)};
}

}  // namespace

Time TimestampTo100ns(int64_t timestamp, AVRational timeBase) {
  const auto [num, den] = OrMicroseconds(timeBase);
  return Rescale(timestamp, kSecond * num, den);
}

int64_t Time100nsToTimeBase(Time time, AVRational timeBase) {
  const auto [num, den] = OrMicroseconds(timeBase);
  return Rescale(time, den, kSecond * num);
}

int64_t LastTimestampAtOrBefore(Time time, AVRational timeBase) {
  // Beyond this a doubled time would overflow; no stream of that length is read.
  constexpr Time kLongest = INT64_MAX / 4;
  if (time == kNoTime || time > kLongest || time < -kLongest) return kNoTime;
  const auto [num, den] = OrMicroseconds(timeBase);
  if (num < 0 || den < 0) return kNoTime;
  // A stamp k is written as `time` or earlier where k x unit < time + 1/2: the last k below (2 time + 1) / (2 unit).
  int64_t stamp = av_rescale_rnd(2 * time + 1, den, 2 * kSecond * num, AV_ROUND_UP) - 1;
  // Below zero a half rounds away, down to `time`, which takes in the stamp whose time lies just that half above it.
  if (TimestampTo100ns(stamp + 1, timeBase) <= time) ++stamp;
  return stamp;
}

AVRational FrameRateToRational(double rate, bool invert) {
  const AVRational timeBase = TimeBaseOfRate(rate);
  return invert ? av_inv_q(timeBase) : timeBase;
}

AVRational ReduceRatio(int64_t x, int64_t y) {
  AVRational ratio{};
  if (x || y) av_reduce(&ratio.num, &ratio.den, x, y, INT_MAX);
  return ratio;
}

}  // namespace drevo
