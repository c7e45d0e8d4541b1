// What the values of the "scaling_quality" option mean.
#pragma once

#include <cstdint>

namespace drevo {

enum ScalingFilter : int32_t {
  kFilterNearest = 1,
  kFilterLinear = 2,
  kFilterCubic = 4,
  kFilterSuperSampling = 8,
  kFilterLanczos = 16,
};

/// The `ScalingFilter` of a quality from 0 to 9. A quality of 10 or more counts 10 less and sets `raised`. The values 5
/// to 7 name no filter: they stay as they are, or with `strict` become cubic.
constexpr int32_t MapScalingQuality(int32_t quality, bool strict, bool* raised = nullptr) {
  if (raised) *raised = quality >= 10;
  if (quality >= 10) quality -= 10;
  if (quality < 1) return kFilterNearest;
  if (quality == 3) return kFilterLinear;
  if (quality >= 9) return kFilterLanczos;
  return strict && quality >= 5 && quality <= 7 ? kFilterCubic : quality;
}

}  // namespace drevo
