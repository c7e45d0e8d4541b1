// Linear interpolation. Integer samples use Q14 weights and 16-bit work rows, which for 8-bit samples keep six bits of
// fraction. Both passes round halves up.
#include "primitives/image/resize/lanes.h"
#include "primitives/image/resize/row_ring.h"

namespace drevo::resize {
namespace {

constexpr int kWeightBits = 14;
constexpr int kByteFractionBits = 6;

/// (first * weights[0] + second * weights[1]) / 2^shift
int32_t Mix(int32_t first, int32_t second, const int16_t* weights, int shift) {
  // The added half makes ties go up: 10 and 20 with weights 12288 and 4096 give 12.5, and (122880
  // + 81920 + 8192) >> 14 is 13. With weights from 0 to kQ14One, the largest 16-bit sample brings
  // the sum to about 2^30, so it fits in 32 bits.
  return (first * weights[0] + second * weights[1] + (1 << (shift - 1))) >> shift;
}

/// For 16-bit samples.
template <typename SampleType>
struct Linear {
  using Sample = SampleType;
  static constexpr int kTaps = 2;

  template <int kChannels>
  static void InterpolateRow(const Job& job, const uint8_t* src, void* workRow) {
    const SourceRow<Sample, kChannels, kTaps> row(job, src);
    // The work row is used as an array of Sample, not of float, and BlendRows reads it back the
    // same way. Channels lie packed here, even where source pixels have an unused fourth element.
    auto* out = static_cast<Sample*>(workRow);
    for (size_t x = 0, width = job.dstSize.width; x < width; ++x) {
      for (int c = 0; c < kChannels; ++c) {
        // With two taps the window starts at the index itself, so the right neighbour is one pixel
        // further, not one sample.
        const uint8_t* left = row.Window(x) + c * sizeof(Sample);
        *out++ = static_cast<Sample>(Mix(Load<Sample>(left), Load<Sample>(left + row.PixelBytes()),
                                         job.columns.q14Weights + 2 * x, kWeightBits));
      }
    }
  }

  static void BlendRows(const Job& job, size_t y, const void* const* taps, size_t count, uint8_t* dst) {
    const auto* upper = static_cast<const Sample*>(taps[0]);
    const auto* lower = static_cast<const Sample*>(taps[1]);
    const int16_t weights[] = {job.rows.q14Weights[2 * y], job.rows.q14Weights[2 * y + 1]};
    for (size_t i = 0; i < count; ++i) {
      Store(dst + i * sizeof(Sample), static_cast<Sample>(Mix(upper[i], lower[i], weights, kWeightBits)));
    }
  }
};

// Floats take one distance per position instead of a pair of integer weights, and their work rows
// hold floats.
template <>
struct Linear<float> {
  using Sample = float;
  static constexpr int kTaps = 2;

  template <int kChannels>
  static void InterpolateRow(const Job& job, const uint8_t* src, void* workRow) {
    const SourceRow<Sample, kChannels, kTaps> row(job, src);
    for (size_t x = 0, width = job.dstSize.width; x < width; ++x) {
      const auto [left, right] = row.TapsOf(x);
      StorePixel<kChannels>(workRow, x, left + (right - left) * job.columns.weights[x]);
    }
  }

  static void BlendRows(const Job& job, size_t y, const void* const* taps, size_t count, uint8_t* dst) {
    // Distance 0.25 from the upper row gives it 0.75 and the lower row 0.25. The horizontal pass
    // uses the form with one multiplication instead; swapping the forms could change the last bits
    // of a result.
    const float weights[] = {1 - job.rows.weights[y], job.rows.weights[y]};
    BlendWeightedRows<Sample, kTaps, Rounding::kTiesToEven>(weights, taps, count, dst,
                                                            [](const auto& p) { return p[1] + p[0]; });
  }
};

/// Every scaled frame passes through here.
template <>
struct Linear<uint8_t> {
  using Sample = uint8_t;
  static constexpr int kTaps = 2;
  // Dropping 8 of the 14 weight bits leaves the 6 fraction bits: 10 and 20 at a quarter give
  // 204928 >> 8 = 800, which is 12.5 * 64. The largest value, 255 * 64 = 16320, fits a signed
  // word.
  static constexpr int kShift = kWeightBits - kByteFractionBits;

  /// Mix for four pairs of words.
  static __m128i MixPairs(__m128i pairs, __m128i weights) {
    // Each pair holds left then right, in the order of its weights. The logical shift is right
    // because bytes and weights from 0 to kQ14One never make a negative sum.
    return _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, weights), _mm_set1_epi32(1 << (kShift - 1))), kShift);
  }

  template <int kChannels>
  static void InterpolateRow(const Job& job, const uint8_t* src, void* workRow) {
    const SourceRow<Sample, kChannels, kTaps> row(job, src);
    const int16_t* weights = job.columns.q14Weights;
    if constexpr (kChannels == 1) {
      InterpolateSamples(row, weights, job.dstSize.width, static_cast<int16_t*>(workRow));
    } else {
      InterpolatePixels(row, weights, job.dstSize.width, static_cast<int16_t*>(workRow));
    }
  }

  static void InterpolateSamples(SourceRow<Sample, 1, kTaps> row, const int16_t* weights, size_t width, int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
      // One 16-bit load fetches both taps, which works because samples of a single channel are
      // adjacent bytes.
      const auto pair = [&](int k) { return Load<int16_t>(row.Window(x + k)); };
      const __m128i pairs = _mm_setr_epi16(pair(0), pair(1), pair(2), pair(3), pair(4), pair(5), pair(6), pair(7));
      // Four positions use eight weights, so the upper half starts 8 entries further on.
      Store(out + x, _mm_packs_epi32(MixPairs(_mm_unpacklo_epi8(pairs, zero), Load(weights + 2 * x)),
                                     MixPairs(_mm_unpackhi_epi8(pairs, zero), Load(weights + 2 * x + 8))));
    }
    for (; x < width; ++x)
      out[x] = static_cast<int16_t>(Mix(row.Window(x)[0], row.Window(x)[1], weights + 2 * x, kShift));
  }

  template <int kChannels>
  static void InterpolatePixels(SourceRow<Sample, kChannels, kTaps> row, const int16_t* weights, size_t width,
                                int16_t* out) {
#pragma GCC unroll 2
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* left = row.Window(x);
      // Interleaves the two pixels channel by channel. The right one may be the last of the image,
      // so it needs the load that does not read past its end.
      const __m128i pairs =
          _mm_unpacklo_epi8(LoadFourSamples<Sample>(left), LoadLastPixel<Sample, kChannels>(left + row.PixelBytes()));
      const __m128i mixed =
          MixPairs(_mm_unpacklo_epi8(pairs, _mm_setzero_si128()), _mm_set1_epi32(Load<int32_t>(weights + 2 * x)));
      // Writes four words even for three channels. Going from left to right, the next pixel
      // replaces the extra word, and after the last pixel it lands in the spare elements of the
      // row.
      StoreHalf(out + x * kChannels, _mm_packs_epi32(mixed, mixed));
    }
  }

  /// Mix with a shift of 20, kept within 16 bits: the bits that `upper + (lower - upper) * weight` drops at once lie
  /// below the rounding constant and could not have changed the result.
  static void BlendRows(const Job& job, size_t y, const void* const* taps, size_t count, uint8_t* dst) {
    const int16_t weight = job.rows.q14Weights[2 * y + 1];
    const auto* lower = static_cast<const int16_t*>(taps[1]);
    // A full weight cannot be doubled in a signed word, as 2 * 16384 is 32768. Taking the lower
    // row for both taps, with weight 0, gives the same result.
    const auto* upper = weight == kQ14One ? lower : static_cast<const int16_t*>(taps[0]);
    const __m128i twiceWeight = _mm_set1_epi16(static_cast<int16_t>(2 * (weight % kQ14One)));
    const auto blend = [=](size_t i) {
      const __m128i from = Load(upper + i);
      const __m128i rise = _mm_sub_epi16(Load(lower + i), from);
      // Both factors are doubled, so taking the high word amounts to a shift by 14. Rows of 640
      // and 1280 at weight 4096 give 1280 * 8192 >> 16 = 160, so mixed is 800, and (800 + 32) >> 6
      // is 13. The doubled rise stays within 32640 either way and does not overflow.
      const __m128i mixed = _mm_add_epi16(from, _mm_mulhi_epi16(_mm_add_epi16(rise, rise), twiceWeight));
      return _mm_srli_epi16(_mm_add_epi16(mixed, _mm_set1_epi16(1 << (kByteFractionBits - 1))), kByteFractionBits);
    };
    WriteInGroups<Sample, 16>(dst, 0, count,
                              [=](size_t i, uint8_t* out) { Store(out, _mm_packus_epi16(blend(i), blend(i + 8))); });
  }
};

}  // namespace

KernelsByType LinearKernels() { return KernelsOfFilter<Linear>(); }

}  // namespace drevo::resize
