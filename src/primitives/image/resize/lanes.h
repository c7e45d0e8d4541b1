// Moves samples into float lanes and back. A filter's formula is written once, for a `float` and for four lanes alike:
// horizontally the lanes are the channels of a pixel, vertically they are neighbouring samples.
#pragma once

#include <array>
#include <type_traits>
#include <utility>

#include "primitives/image/resize/kernels.h"
#include "primitives/unaligned.h"

namespace drevo::resize {

using Float4 [[gnu::vector_size(16)]] = float;

/// One pixel. With three channels the fourth lane is junk, and the next pixel of a work row overwrites it.
template <int kChannels>
using PixelValue = std::conditional_t<kChannels == 1, float, Float4>;

/// {make(0), make(1), ...} without a loop, so that the values stay in registers.
template <int kCount, typename Make>
[[gnu::always_inline]] inline auto MakeArray(Make make) {
  return [&]<int... kIndex>(std::integer_sequence<int, kIndex...>) __attribute__((always_inline)) {
    return std::array{make(kIndex)...};
  }
  (std::make_integer_sequence<int, kCount>());
}

/// Four samples as they are, at the low end of a vector.
template <typename Sample>
[[gnu::always_inline]] inline __m128i LoadFourSamples(const uint8_t* from) {
  if constexpr (sizeof(Sample) == 1) return _mm_cvtsi32_si128(Load<int32_t>(from));
  return sizeof(Sample) == 2 ? LoadHalf(from) : Load(from);
}

/// The same for the last pixel of a window, behind which the image may end: three channels are read from one sample
/// earlier.
template <typename Sample, int kChannels>
[[gnu::always_inline]] inline __m128i LoadLastPixel(const uint8_t* from) {
  if constexpr (kChannels == 4) return LoadFourSamples<Sample>(from);
  return _mm_srli_si128(LoadFourSamples<Sample>(from - sizeof(Sample)), sizeof(Sample));
}

template <typename Sample>
[[gnu::always_inline]] inline Float4 ToFloats(__m128i samples) {
  const __m128i zero = _mm_setzero_si128();
  if constexpr (std::is_same_v<Sample, float>) return _mm_castsi128_ps(samples);
  if constexpr (std::is_signed_v<Sample>) return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(zero, samples), 16));
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(sizeof(Sample) == 1 ? _mm_unpacklo_epi8(samples, zero) : samples, zero));
}

/// A source row as a horizontal filter of `kTaps` taps sees it.
template <typename Sample, int kChannels, int kTaps>
class SourceRow {
 public:
  using Taps = std::array<PixelValue<kChannels>, kTaps>;

  SourceRow(const Job& job, const uint8_t* row) : row_(row), index_(job.columns.index), stride_(job.layout.stride) {}

  ptrdiff_t PixelBytes() const { return (kChannels == 3 ? stride_ : kChannels) * sizeof(Sample); }

  /// The first tap of destination column `x`, whose taps must all lie inside the row.
  const uint8_t* Window(size_t x) const { return row_ + (ptrdiff_t{index_[x]} - (kTaps / 2 - 1)) * PixelBytes(); }

  [[gnu::always_inline]] Taps TapsOf(size_t x) const {
    const uint8_t* window = Window(x);
    return MakeArray<kTaps>([&](int k) -> PixelValue<kChannels> {
      const uint8_t* pixel = window + k * PixelBytes();
      if constexpr (kChannels == 1) {
        return Load<Sample>(pixel);
      } else {
        return ToFloats<Sample>(k == kTaps - 1 ? LoadLastPixel<Sample, kChannels>(pixel)
                                               : LoadFourSamples<Sample>(pixel));
      }
    });
  }

  /// Any one pixel of the row. Slower than TapsOf.
  PixelValue<kChannels> Pixel(ptrdiff_t column) const {
    float channels[4] = {};
    for (int c = 0; c < kChannels; ++c) channels[c] = Load<Sample>(row_ + column * PixelBytes() + c * sizeof(Sample));
    return Load<PixelValue<kChannels>>(channels);
  }

 private:
  const uint8_t* row_;
  const int32_t* index_;
  int32_t stride_;
};

template <int kChannels>
[[gnu::always_inline]] inline void StorePixel(void* workRow, size_t x, PixelValue<kChannels> value) {
  Store(static_cast<float*>(workRow) + x * kChannels, value);
}

template <typename Value, size_t kTaps>
[[gnu::always_inline]] inline std::array<Value, kTaps> Weighted(const std::array<Value, kTaps>& taps,
                                                                const float* weights) {
  return MakeArray<kTaps>([&](int k) { return taps[k] * weights[k]; });
}

/// How a float becomes an integer sample. Float samples are stored as they are.
enum class Rounding {
  kInDouble,    ///< Adds 0.5000001 in double precision and truncates.
  kInFloat,     ///< Adds 0.5 + 2^-23 in single precision, away from zero, and truncates: 2.4999998 gives 3.
  kTiesToEven,  ///< The processor's own conversion.
};

template <Rounding kRounding, typename Sample>
[[gnu::always_inline]] inline __m128i Round(Float4 values) {
  if constexpr (kRounding == Rounding::kInDouble) {
    const auto roundTwo = [](__m128 two) { return _mm_cvttpd_epi32(_mm_cvtps_pd(two) + 0.5000001); };
    return _mm_unpacklo_epi64(roundTwo(values), roundTwo(_mm_movehl_ps(values, values)));
  } else if constexpr (kRounding == Rounding::kInFloat) {
    const Float4 half = _mm_set1_ps(0x1.000004p-1f);
    return _mm_cvttps_epi32(values + (std::is_signed_v<Sample> ? (values > 0 ? half : -half) : half));
  } else {
    return _mm_cvtps_epi32(values);
  }
}

/// Rounds, saturates and writes eight samples.
template <typename Sample, Rounding kRounding>
[[gnu::always_inline]] inline void StoreEightSamples(uint8_t* to, Float4 first, Float4 second) {
  const __m128i low = Round<kRounding, Sample>(first);
  const __m128i high = Round<kRounding, Sample>(second);
  if constexpr (std::is_same_v<Sample, float>) {
    Store(to, first);
    Store(to + sizeof first, second);
  } else if constexpr (std::is_same_v<Sample, uint16_t>) {
    // SSE2 packs to signed words only.
    const __m128i middle = _mm_set1_epi32(-INT16_MIN);
    Store(to, _mm_packs_epi32(_mm_sub_epi32(low, middle), _mm_sub_epi32(high, middle)) ^ _mm_set1_epi16(INT16_MIN));
  } else if constexpr (std::is_same_v<Sample, int16_t>) {
    Store(to, _mm_packs_epi32(low, high));
  } else {
    const __m128i words = _mm_packs_epi32(low, high);
    StoreHalf(to, _mm_packus_epi16(words, words));
  }
}

/// Calls `write(i, out)` to make the `kGroup` samples from i on, for all samples from `begin` to `end`. The last group
/// reads the spare elements of the work rows, but nothing is written beyond `end`.
template <typename Sample, size_t kGroup, typename Write>
[[gnu::always_inline]] inline void WriteInGroups(uint8_t* dst, size_t begin, size_t end, Write write) {
  size_t i = begin;
  for (; i + kGroup <= end; i += kGroup) write(i, dst + i * sizeof(Sample));
  if (i == end) return;
  uint8_t last[kGroup * sizeof(Sample)];
  write(i, last);
  std::memcpy(dst + i * sizeof(Sample), last, (end - i) * sizeof(Sample));
}

/// The vertical pass: samples `begin` to `end` of `dst` become `formula(the taps' values)`.
template <typename Sample, int kTaps, Rounding kRounding, typename Formula>
[[gnu::flatten]] void BlendFloatRows(const void* const* taps, size_t begin, size_t end, uint8_t* dst, Formula formula) {
  const auto rows = MakeArray<kTaps>([&](int k) { return static_cast<const float*>(taps[k]); });
  const auto blend = [&](size_t i) {
    return formula(MakeArray<kTaps>([&](int k) { return Load<Float4>(rows[k] + i); }));
  };
  WriteInGroups<Sample, 8>(dst, begin, end, [&](size_t i, uint8_t* out) {
    StoreEightSamples<Sample, kRounding>(out, blend(i), blend(i + 4));
  });
}

/// The vertical pass of a filter with a table of weights: `sum` adds up the products.
template <typename Sample, int kTaps, Rounding kRounding, typename Sum>
void BlendWeightedRows(const float* weights, const void* const* taps, size_t count, uint8_t* dst, Sum sum) {
  const auto own = MakeArray<kTaps>([&](int k) { return weights[k]; });
  BlendFloatRows<Sample, kTaps, kRounding>(taps, 0, count, dst,
                                           [=](const auto& values) { return sum(Weighted(values, own.data())); });
}

}  // namespace drevo::resize
