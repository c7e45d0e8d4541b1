// Display aspect ratios, whose terms are 16 bits wide in a format descriptor.
#pragma once

#include <cstdint>

#include "drevo/records.h"

namespace drevo {

struct Aspect {
  int16_t x = 0;
  int16_t y = 0;

  constexpr double Ratio() const { return static_cast<double>(x) / y; }
  friend bool operator==(const Aspect&, const Aspect&) = default;
};

/// x : y in lowest terms, coarsened until both fit.
Aspect ReduceAspect(int64_t x, int64_t y);

constexpr Aspect AspectOf(const VideoFormatDesc& video) { return {video.aspectX, video.aspectY}; }
constexpr bool HasAspect(const VideoFormatDesc& video) { return video.aspectX != 0 && video.aspectY != 0; }
constexpr void SetAspect(VideoFormatDesc& video, Aspect aspect) {
  video.aspectX = aspect.x;
  video.aspectY = aspect.y;
}

/// The stated aspect; else that of square pixels; 16:9 when the height is not positive.
double GetDisplayAspect(const VideoFormatDesc& video);
/// 1 for an empty picture.
double GetPixelAspect(const VideoFormatDesc& video);

}  // namespace drevo
