// The sample conversions from float to integer. Level 0 works in double precision, one sample at a time; the other
// levels work on vectors of floats. They agree except under kNearestAway, for a NaN and for the float just below 0.5.

#include <type_traits>

#include "primitives/rounding_scope.h"
#include "primitives/vector/block_loop.h"
#include "primitives/vector/convert_samples.h"
#include "primitives/vector/float_rounding.h"

namespace drevo {
namespace {

template <typename T>
constexpr bool kIs16Bit = std::is_same_v<T, int16_t>;

template <typename T>
int32_t ConvertSample(double scaled, RoundMode mode, bool singlePrecisionSum) {
  const bool tiesAway = mode != RoundMode::kTowardZero && mode != RoundMode::kNearestEven;
  if (std::isnan(scaled)) return tiesAway && !kIs16Bit<T> ? INT32_MIN : 0;
  const double value = ClampTo<T>(scaled);
  if (tiesAway) return singlePrecisionSum ? RoundTiesAway(static_cast<float>(value)) : RoundTiesAway(value);
  return mode == RoundMode::kTowardZero ? static_cast<int32_t>(value) : RoundTiesToEven(value);
}

template <typename T>
void ConvertSamples_Generic(const float* src, T* dst, size_t count, RoundMode mode, int32_t scale) {
  const auto factor = ScaleFactor<double>(scale);
  const bool singlePrecisionSum = kIs16Bit<T> && scale == 0;
  for (size_t i = 0; i < count; ++i) {
    Store(dst + i, static_cast<T>(ConvertSample<T>(Load<float>(src + i) * factor, mode, singlePrecisionSum)));
  }
}

/// Four scaled samples to lanes that need at most a saturating pack. The conversion instructions give INT32_MIN for
/// whatever does not fit, so only the upper limit needs care.
template <typename T, RoundMode kMode>
__m128i RoundLanes(__m128 value) {
  if constexpr (kMode != RoundMode::kNearestAway) value = _mm_and_ps(value, _mm_cmpord_ps(value, value));
  if constexpr (kIs16Bit<T>) value = _mm_min_ps(value, _mm_set1_ps(INT16_MAX));
  if constexpr (kMode == RoundMode::kNearestAway) {
    value += _mm_or_ps(_mm_and_ps(value, _mm_set1_ps(-0.0f)), _mm_set1_ps(0.5f));
  }
  const __m128i lanes = kMode == RoundMode::kNearestEven ? _mm_cvtps_epi32(value) : _mm_cvttps_epi32(value);
  if constexpr (kIs16Bit<T>) return lanes;

  constexpr int32_t kBitsOfLargestThatFits = 0x4EFFFFFF;
  return lanes ^ _mm_cmpgt_epi32(_mm_castps_si128(value), _mm_set1_epi32(kBitsOfLargestThatFits));
}

/// Not inlined, so that no arithmetic moves out of the caller's RoundingScope.
template <typename T, RoundMode kMode>
[[gnu::noinline]] void ConvertBlocks(const float* src, T* dst, size_t count, float factor) {
  const auto round = [=](const uint8_t* in) { return RoundLanes<T, kMode>(Load<__m128>(in) * _mm_set1_ps(factor)); };
  ForEachBlock<kVectorBytes / sizeof(T), sizeof(float), sizeof(T)>(
      src, dst, count, [=](const uint8_t* in, uint8_t* out) {
        Store(out, kIs16Bit<T> ? _mm_packs_epi32(round(in), round(in + kVectorBytes)) : round(in));
      });
}

template <typename T>
void ConvertSamples_Vector(const float* src, T* dst, size_t count, RoundMode mode, int32_t scale) {
  const auto factor = ScaleFactor<float>(scale);
  if (mode == RoundMode::kNearestEven) {
    const RoundingScope scope(FloatRounding::kNearest);
    ConvertBlocks<T, RoundMode::kNearestEven>(src, dst, count, factor);
  } else if (mode == RoundMode::kTowardZero) {
    const RoundingScope scope;
    ConvertBlocks<T, RoundMode::kTowardZero>(src, dst, count, factor);
  } else {
    // From 2^23 on a float has no room for the added half, and rounding that sum up would be one too many.
    const RoundingScope scope = kIs16Bit<T> ? RoundingScope() : RoundingScope(FloatRounding::kTowardZero);
    ConvertBlocks<T, RoundMode::kNearestAway>(src, dst, count, factor);
  }
}

template <typename T>
SimdStatus ConvertSamples(const float* src, T* dst, int32_t count, RoundMode mode, int32_t scale) {
  static constexpr SimdDispatchTable kBuilds{ConvertSamples_Generic<T>, ConvertSamples_Vector<T>,
                                             ConvertSamples_Vector<T>, ConvertSamples_Vector<T>,
                                             ConvertSamples_Vector<T>};
  const SimdStatus status = CheckVectors(count, src, dst);
  if (status == SimdStatus::kOk) kBuilds(src, dst, count, mode, scale);
  return status;
}

}  // namespace

SimdStatus ConvertSamples_32f16s(const float* src, int16_t* dst, int32_t count, RoundMode mode, int32_t scale) {
  return ConvertSamples(src, dst, count, mode, scale);
}

SimdStatus ConvertSamples_32f32s(const float* src, int32_t* dst, int32_t count, RoundMode mode, int32_t scale) {
  return ConvertSamples(src, dst, count, mode, scale);
}

}  // namespace drevo
