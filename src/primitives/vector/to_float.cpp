// The sample conversions that end in floating point.

#include <algorithm>
#include <bit>
#include <limits>

#include "primitives/vector/block_loop.h"
#include "primitives/vector/convert_samples.h"
#include "primitives/vector/lanes.h"

namespace drevo {
namespace {

/// Source and destination together, above which floats are widened with streaming stores.
constexpr size_t kWideningStreamBytes = 2 * 1024 * 1024;

/// 2^-scale, with the scale factor clamped so that any `T` times the factor is zero or a normal float.
template <typename T>
__m128 ExactFactor(int32_t scale) {
  // Builds the float from its exponent bits: scale 3 gives exponent 124, which is 0.125. For
  // int16_t the scale is held to -112 to 126. At the low end 2^15 times 2^112 is 2^127, still
  // finite, and at the high end the factor is 2^-126, the smallest normal float.
  constexpr int kExponentBias = 127;
  const int exponent =
      kExponentBias - std::clamp(scale, std::numeric_limits<T>::digits - kExponentBias, kExponentBias - 1);
  return _mm_set1_ps(std::bit_cast<float>(exponent << 23));
}

/// When an operand is a NaN, the minimum and maximum instructions give their second one.
template <bool kKeepNan>
__m128 NarrowClamped(const uint8_t* from) {
  // Without the clamp, a double beyond the float range would narrow to infinity; here it, and
  // infinity itself, becomes plus or minus the largest float. The order of operands in the inner
  // minimum decides whether a NaN survives or becomes the upper limit.
  const __m128d doubles = Load<__m128d>(from);
  const __m128d limit = _mm_set1_pd(std::numeric_limits<float>::max());
  return _mm_cvtpd_ps(_mm_max_pd(-limit, kKeepNan ? _mm_min_pd(limit, doubles) : _mm_min_pd(doubles, limit)));
}

template <bool kKeepNan>
void NarrowDoubles(const double* src, float* dst, size_t count) {
  ForEachBlock<4, sizeof *src, sizeof *dst>(src, dst, count, [](const uint8_t* in, uint8_t* out) {
    Store(out, _mm_movelh_ps(NarrowClamped<kKeepNan>(in), NarrowClamped<kKeepNan>(in + kVectorBytes)));
  });
}

// Only the first entry keeps a NaN. The other four turn it into the largest float, so the result
// for a NaN depends on the entry chosen.
constexpr SimdDispatchTable kNarrowDoubles{NarrowDoubles<true>, NarrowDoubles<false>, NarrowDoubles<false>,
                                           NarrowDoubles<false>, NarrowDoubles<false>};

}  // namespace

SimdStatus ConvertSamples_16s32f(const int16_t* src, float* dst, int32_t count, int32_t scale) {
  if (const SimdStatus status = CheckVectors(count, src, dst); IsError(status)) return status;
  const __m128 factor = ExactFactor<int16_t>(scale);
  // Nothing is rounded here: a 16-bit integer fits a float's 24-bit significand, and the factor is
  // a power of two.
  WidenVector(src, dst, count, StoreMode::kCached,
              [=](__m128i words) { return _mm_castps_si128(_mm_cvtepi32_ps(SignExtendWords(words)) * factor); });
  return SimdStatus::kOk;
}

SimdStatus ConvertSamples_32s32f(const int32_t* src, float* dst, int32_t count, int32_t scale) {
  if (const SimdStatus status = CheckVectors(count, src, dst); IsError(status)) return status;
  const __m128 factor = ExactFactor<int32_t>(scale);
  // Only the integer conversion can round, for values beyond 2^24: 16777217 becomes 16777216 when
  // rounding to nearest. The product is exact.
  ForEachBlock<4, sizeof *src, sizeof *dst>(
      src, dst, count, [=](const uint8_t* in, uint8_t* out) { Store(out, _mm_cvtepi32_ps(Load(in)) * factor); });
  return SimdStatus::kOk;
}

SimdStatus ConvertSamples_32f64f(const float* src, double* dst, int32_t count) {
  if (const SimdStatus status = CheckVectors(count, src, dst); IsError(status)) return status;
  // At 12 bytes per element, streaming starts at 174763 elements.
  const bool streaming =
      SimdCpuLevel() != SimdLevel::kGeneric && count * (sizeof *src + sizeof *dst) > kWideningStreamBytes;
  WidenVector(src, dst, count, streaming ? StoreMode::kStreaming : StoreMode::kCached,
              [](__m128i floats) { return _mm_castpd_si128(_mm_cvtps_pd(_mm_castsi128_ps(floats))); });
  return SimdStatus::kOk;
}

SimdStatus ConvertSamples_64f32f(const double* src, float* dst, int32_t count) {
  if (const SimdStatus status = CheckVectors(count, src, dst); IsError(status)) return status;
  kNarrowDoubles(src, dst, count);
  return SimdStatus::kOk;
}

}  // namespace drevo
