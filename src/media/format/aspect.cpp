#include "media/format/aspect.h"

#include <cmath>

#include "core/gcd.h"

namespace drevo {

Aspect ReduceAspect(int64_t x, int64_t y) {
  int64_t divisor = std::abs(GreatestCommonDivisor(x, y));
  while (std::abs(x / divisor) > INT16_MAX || std::abs(y / divisor) > INT16_MAX) divisor *= 2;
  x /= divisor;
  y /= divisor;
  divisor = std::abs(GreatestCommonDivisor(x, y));
  return {static_cast<int16_t>(x / divisor), static_cast<int16_t>(y / divisor)};
}

double GetDisplayAspect(const VideoFormatDesc& video) {
  if (video.aspectX > 0 && video.aspectY > 0) return AspectOf(video).Ratio();
  return video.height > 0 ? static_cast<double>(video.width) / video.height : 16.0 / 9;
}

double GetPixelAspect(const VideoFormatDesc& video) {
  return video.width < 1 ? 1 : GetDisplayAspect(video) * std::fabs(video.height) / video.width;
}

}  // namespace drevo
