/*
 * Converts between float planes and interleaved PCM one channel at a time, stepping through the
 * interleaved buffer by the size of a whole frame. The Interleave and Deinterleave templates check
 * the arguments and locate each channel, while Pcm16 or Pcm24 supplies the sample size, the scale
 * and the access to samples. Interleaving goes through a dispatch table to a scalar or a vector
 * kernel, and the vector one needs the rounding mode set before it runs. Deinterleaving has a
 * single kernel for all levels. Both vector paths work on groups of four frames and pad the last
 * group instead of touching memory past the end.
 */
#include "primitives/vector/interleave.h"

#include <algorithm>
#include <cmath>

#include "primitives/dispatch/simd_level.h"
#include "primitives/rounding_scope.h"
#include "primitives/vector/packed24.h"

namespace drevo {
namespace {

/// The frames of one channel that make a SIMD vector.
constexpr size_t kGroup = 4;

// The two sample formats. `Real` is the precision of their arithmetic. Quantize takes floats within full scale, and
// rounds by the thread's mode.

struct Pcm16 {
  using Real = float;
  static constexpr size_t kBytes = 2;
  // Half the distance between the extreme samples: 1.0 gives 32767.5 - 0.5 = 32767 and -1.0 gives
  // -32768.
  static constexpr Real kFullScale = 32767.5f;

  static int32_t Read(const uint8_t* from) { return Load<int16_t>(from); }
  static void Write(uint8_t* to, int32_t sample) { Store(to, static_cast<int16_t>(sample)); }
  static __m128i Quantize(__m128 x) { return _mm_cvtps_epi32(x * kFullScale - 0.5f); }

  static __m128 ToFloat(__m128i samples) {
    constexpr Real kStep = 1 / kFullScale;
    // Computes (n + 0.5) / kFullScale, the inverse of Quantize. Sample 32767 comes back as about
    // 1.0, -32768 as about -1.0, and 0 as half a step.
    return _mm_cvtepi32_ps(samples) * kStep + kStep / 2;
  }
};

// Works in double because a float's 24-bit significand times the 24-bit scale can need 48 bits,
// which a double holds exactly and a float would round.
struct Pcm24 {
  using Real = double;
  static constexpr size_t kBytes = kPacked24Bytes;
  static constexpr Real kFullScale = 8388607.5;

  static int32_t Read(const uint8_t* from) { return LoadPacked24(from); }
  static void Write(uint8_t* to, int32_t sample) { StorePacked24(to, sample); }

  static __m128i Quantize(__m128 x) {
    // Two doubles fill a vector, so each call converts the lower two floats and leaves its
    // integers in the lower half.
    const auto lowerTwo = [](__m128 floats) { return _mm_cvtpd_epi32(_mm_cvtps_pd(floats) * kFullScale - 0.5); };
    return _mm_unpacklo_epi64(lowerTwo(x), lowerTwo(_mm_movehl_ps(x, x)));
  }

  static __m128 ToFloat(__m128i samples) {
    constexpr Real kStep = 1.19209296656209e-7;  // 1 / kFullScale
    constexpr Real kHalfStep = 5.96046483281045e-8;
    const auto lowerTwo = [](__m128i lanes) { return _mm_cvtpd_ps(_mm_cvtepi32_pd(lanes) * kStep + kHalfStep); };
    return _mm_movelh_ps(lowerTwo(samples), lowerTwo(_mm_unpackhi_epi64(samples, samples)));
  }
};

/// Level 0 rounds by adding a half in the format's own precision. That sum can itself be rounded onto a tie, so for one
/// narrow band of tiny negative floats it gives 0 where the other levels give -1.
template <typename Pcm>
int32_t QuantizeSample(float sample) {
  using Real = typename Pcm::Real;
  // Converting a NaN to an integer is undefined, and std::clamp would let it through.
  if (std::isnan(sample)) return 0;
  const Real scaled = std::clamp<Real>(sample, -1, 1) * Pcm::kFullScale - Real{0.5};
  // Adding a half away from zero and truncating rounds to nearest with ties away from zero. The
  // extremes stay in range: for 16 bits, 32767.5 truncates to 32767 and -32768.5 to -32768.
  const Real sum = scaled + (scaled < 0 ? Real{-0.5} : Real{0.5});
  const auto rounded = static_cast<int32_t>(sum);
  // A sum that is exactly an integer marks a tie, and an odd result is then moved one towards zero
  // to make it even. For the sample 0, scaled is -0.5, the sum is -1 and the result becomes 0. A
  // scaled value of 2.5 gives 3, then 2.
  const bool oddTie = rounded % 2 != 0 && sum == static_cast<Real>(rounded);
  return oddTie ? rounded + (scaled < 0 ? 1 : -1) : rounded;
}

template <typename Pcm>
void InterleaveChannel_Generic(const float* plane, size_t frames, uint8_t* dst, size_t stride) {
  for (size_t i = 0; i < frames; ++i) Pcm::Write(dst + i * stride, QuantizeSample<Pcm>(Load<float>(plane + i)));
}

/// Calls `convert(first, count)` for each group of frames; all but the last have the constant count kGroup.
template <typename Convert>
[[gnu::always_inline]] inline void ForEachGroup(size_t frames, Convert convert) {
  size_t first = 0;
  for (; first + kGroup <= frames; first += kGroup) convert(first, kGroup);
  // Ten frames give groups at 0 and 4 with four frames each, then one at 8 with two.
  if (first < frames) convert(first, frames % kGroup);
}

/// Not inlined, so that no arithmetic moves out of the caller's RoundingScope.
template <typename Pcm>
[[gnu::noinline, gnu::flatten]] void InterleaveGroups(const float* plane, size_t frames, uint8_t* dst, size_t stride) {
  ForEachGroup(frames, [=](size_t first, size_t count) {
    // Starts at zero so that a short last group converts defined values in its unused lanes.
    __m128 floats = {};
    std::memcpy(&floats, plane + first, count * sizeof(float));
    int32_t samples[kGroup];
    // The operand order decides what a NaN becomes: _mm_min_ps returns its second operand, here 1,
    // if either is NaN. Clipping has to precede Quantize, because an out-of-range conversion
    // yields the lowest int32_t whatever the sign.
    Store(samples, Pcm::Quantize(_mm_max_ps(_mm_min_ps(floats, _mm_set1_ps(1)), _mm_set1_ps(-1))));
#pragma GCC unroll 4
    for (size_t i = 0; i < count; ++i) Pcm::Write(dst + (first + i) * stride, samples[i]);
  });
}

template <typename Pcm>
void InterleaveChannel_Vector(const float* plane, size_t frames, uint8_t* dst, size_t stride) {
  // Quantize depends on the thread's mode, so this object must live until InterleaveGroups
  // returns.
  const RoundingScope scope(FloatRounding::kNearest);
  InterleaveGroups<Pcm>(plane, frames, dst, stride);
}

template <typename Pcm>
[[gnu::flatten]] void DeinterleaveChannel(const uint8_t* src, size_t stride, float* plane, size_t frames) {
  ForEachGroup(frames, [=](size_t first, size_t count) {
    // Positions past a short group read as 0 without touching the source, and the copy below
    // writes only `count` floats.
    const auto sample = [=](size_t i) { return i < count ? Pcm::Read(src + (first + i) * stride) : 0; };
    const __m128 floats = Pcm::ToFloat(_mm_setr_epi32(sample(0), sample(1), sample(2), sample(3)));
    std::memcpy(plane + first, &floats, count * sizeof(float));
  });
}

SimdStatus CheckArguments(const void* interleaved, const float* const* planes, int32_t channels, int32_t frames) {
  if (!interleaved) return SimdStatus::kNullPointer;
  // The counts are checked before the plane array is scanned, since its length is `channels`.
  if (channels < 1 || frames < 1) return SimdStatus::kBadSize;
  return planes && std::count(planes, planes + channels, nullptr) == 0 ? SimdStatus::kOk : SimdStatus::kNullPointer;
}

template <typename Pcm>
SimdStatus Interleave(const float* const* planes, int32_t channels, int32_t frames, void* dst) {
  // The first entry is the scalar kernel and the other four share the vector one.
  static constexpr SimdDispatchTable kInterleaveChannel{InterleaveChannel_Generic<Pcm>, InterleaveChannel_Vector<Pcm>,
                                                        InterleaveChannel_Vector<Pcm>, InterleaveChannel_Vector<Pcm>,
                                                        InterleaveChannel_Vector<Pcm>};
  if (const SimdStatus status = CheckArguments(dst, planes, channels, frames); IsError(status)) return status;
  for (int32_t channel = 0; channel < channels; ++channel) {
    // In 16-bit stereo, channel 1 starts at byte 2 and advances by 4, so its frame 3 lies at byte
    // 14.
    uint8_t* firstSample = static_cast<uint8_t*>(dst) + channel * Pcm::kBytes;
    kInterleaveChannel(planes[channel], frames, firstSample, channels * Pcm::kBytes);
  }
  return SimdStatus::kOk;
}

template <typename Pcm>
SimdStatus Deinterleave(const void* src, float* const* planes, int32_t channels, int32_t frames) {
  if (const SimdStatus status = CheckArguments(src, planes, channels, frames); IsError(status)) return status;
  for (int32_t channel = 0; channel < channels; ++channel) {
    const uint8_t* firstSample = static_cast<const uint8_t*>(src) + channel * Pcm::kBytes;
    DeinterleaveChannel<Pcm>(firstSample, channels * Pcm::kBytes, planes[channel], frames);
  }
  return SimdStatus::kOk;
}

}  // namespace

SimdStatus InterleaveSamples_32f16s(const float* const* planes, int32_t channels, int32_t frames, int16_t* dst) {
  return Interleave<Pcm16>(planes, channels, frames, dst);
}

SimdStatus InterleaveSamples_32f24s(const float* const* planes, int32_t channels, int32_t frames, uint8_t* dst) {
  return Interleave<Pcm24>(planes, channels, frames, dst);
}

SimdStatus DeinterleaveSamples_16s32f(const int16_t* src, float* const* planes, int32_t channels, int32_t frames) {
  return Deinterleave<Pcm16>(src, planes, channels, frames);
}

SimdStatus DeinterleaveSamples_24s32f(const uint8_t* src, float* const* planes, int32_t channels, int32_t frames) {
  return Deinterleave<Pcm24>(src, planes, channels, frames);
}

}  // namespace drevo
