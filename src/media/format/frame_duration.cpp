#include "media/format/frame_duration.h"

#include <cmath>

#include "media/format/video_format.h"

namespace drevo {
namespace {

struct SnapWindow {
  Time first;
  Time last;
  double rateNum;
  double rateDen;
};

constexpr SnapWindow kWindows[] = {
    {166'600, 166'700, 60, 1}, {166'800, 166'900, 60000, 1001}, {199'950, 200'050, 50, 1},
    {333'300, 333'400, 30, 1}, {333'600, 333'700, 30000, 1001}, {399'950, 400'050, 25, 1},
    {416'600, 416'700, 24, 1}, {417'000, 417'200, 24000, 1001},
};

const SnapWindow* WindowOf(Time duration) {
  for (const SnapWindow& window : kWindows) {
    if (duration >= window.first && duration <= window.last) return &window;
  }
  return nullptr;
}

}  // namespace

SnappedDuration SnapFrameDuration(Time duration) {
  const SnapWindow* window = WindowOf(duration);
  if (!window) return {duration, static_cast<double>(duration), false};
  const double exact = kSecond * window->rateDen / window->rateNum;
  return {std::llround(exact), exact, true};
}

double SnapFrameRate(double rate) {
  const SnapWindow* window = rate > 0 ? WindowOf(std::llround(kSecond / rate)) : nullptr;
  return window ? window->rateNum / window->rateDen : rate;
}

double FrameRateToExactDuration(double rate, double fallback) {
  const double duration = rate > 0 ? kSecond / rate : fallback;
  const SnappedDuration snap = SnapFrameDuration(std::llround(duration));
  return snap.snapped ? snap.exact : duration;
}

Time FrameRateToDuration(double rate, Time fallback) {
  return SnapFrameDuration(rate > 0 ? std::llround(kSecond / rate) : fallback).rounded;
}

double GetFrameDuration(const VideoFormatDesc& video, bool perField, double fallback) {
  const double duration = FrameRateToExactDuration(video.rate, 0) / (perField && IsInterlaced(video) ? 2 : 1);
  return duration > 0 ? duration : fallback;
}

}  // namespace drevo
