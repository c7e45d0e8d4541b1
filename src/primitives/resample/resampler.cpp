/*
 * Converts one channel's samples by taking, for each output sample, the dot product of a window of
 * input with the coefficient row of the current phase. The state's tables say how far the window
 * moves after each phase, so the loop needs only integer steps. The public functions check their
 * arguments and choose the kernel that matches the coefficients in the state.
 */
#include "primitives/resample/resampler.h"

#include <algorithm>
#include <cmath>

#include "primitives/resample/dot_product.h"
#include "primitives/resample/resampler_state.h"
#include "primitives/unaligned.h"

namespace drevo {
namespace {

void StoreSample(float* to, double value) { Store(to, static_cast<float>(value)); }

void StoreSample(int16_t* to, double value) {
  // Clipping first keeps the cast in range: 32767 + 0.5 still truncates to 32767. 2.5 becomes 3
  // and -2.5 becomes -3.
  const double clipped = std::min<double>(INT16_MAX, std::max<double>(INT16_MIN, value));
  Store(to, static_cast<int16_t>(clipped + std::copysign(0.5, clipped)));
}

/// In the order of the taps, so that 16-bit output is the same at every level.
float DotProductKernel_16s32f(const int16_t* samples, const float* coefficients, size_t count) {
  double sum = 0;
#pragma GCC unroll 4
  // An int16_t times a float is a float product; only the sum is double.
  for (size_t i = 0; i < count; ++i) sum += Load<int16_t>(samples + i) * coefficients[i];
  return static_cast<float>(sum);
}

/// Positions count steps of 1/phaseCount input samples, so the stream cannot drift.
template <typename Sample, typename Coefficient, typename Sum>
SimdStatus Resample(const AudioResamplerState state, const Sample* src, int32_t len, Sample* dst, float gain,
                    double& time, int32_t& outLen, Sum (*dotProduct)(const Sample*, const Coefficient*, size_t)) {
  const int64_t phases = state.phaseCount;
  // When the rate falls, the taps lie closer than the prototype's period and sum to about inRate /
  // phases; this brings them back to 1. For a ratio of 2 to 1 the factor is 0.5.
  const double factor = std::min(1.0, static_cast<double>(phases) / state.inRate) * state.scale * gain;
  const auto firstSample = static_cast<int64_t>(time);
  const double fraction = time - firstSample;
  const auto firstPhase = static_cast<int64_t>(phases * fraction + 0.5);  // `phases` is phase 0 of the next sample.
  // The quotient rounded up. For 147 to 160, one input sample from phase 0 gives (160 + 146) / 147
  // = 2 outputs, at steps 0 and 147.
  const int64_t count = (len * phases - firstPhase + state.inRate - 1) / state.inRate;

  const int64_t phaseStep = state.inRate % phases;
  int64_t phase = firstPhase % phases;
  // The window of phase 0 starts one sample before the others. If `firstPhase` equals `phases`,
  // the added 1 moves to the next sample, whose phase 0 is then used.
  int64_t window = firstSample - state.halfLength + (firstPhase != 0);
  for (int64_t n = 0; n < count; ++n) {
    const auto* row = static_cast<const Coefficient*>(state.rows[phase]);
    StoreSample(dst + n, static_cast<double>(dotProduct(src + window, row, state.TapCount(phase))) * factor);
    // The advance belongs to the phase just used, so it is read before `phase` changes.
    window += state.advance[phase];
    phase += phaseStep;
    // One subtraction is enough, as both `phase` and `phaseStep` were below `phases`.
    if (phase >= phases) phase -= phases;
  }

  outLen = static_cast<int32_t>(count);
  // The unrounded fraction is carried on, so choosing the nearest phase adds no error from call to
  // call. The steps are summed as integers and divided once.
  time = fraction + static_cast<double>(firstSample * phases + count * state.inRate) / phases;
  return SimdStatus::kOk;
}

}  // namespace

SimdStatus ResampleAudio_16s(const AudioResamplerState* state, const int16_t* src, int32_t len, int16_t* dst,
                             float gain, double* time, int32_t* outLen) {
  if (const SimdStatus status = CheckVectors(len, state, src, dst, time, outLen); IsError(status)) return status;
  // The rows are untyped, so the state must come from CreateAudioResampler_16s, which stores float
  // rows for kPrecise and int16_t rows otherwise.
  return state->precise ? Resample(*state, src, len, dst, gain, *time, *outLen, DotProductKernel_16s32f)
                        : Resample(*state, src, len, dst, gain, *time, *outLen, DotProductKernel_16s64s);
}

SimdStatus ResampleAudio_32f(const AudioResamplerState* state, const float* src, int32_t len, float* dst, float gain,
                             double* time, int32_t* outLen) {
  if (const SimdStatus status = CheckVectors(len, state, src, dst, time, outLen); IsError(status)) return status;
  // The rows are float in both modes; only the precision of the sums differs. The kernel is looked
  // up once a call, not for each sample.
  return state->precise ? Resample(*state, src, len, dst, gain, *time, *outLen, kDotProductKernel_32f64f.Current())
                        : Resample(*state, src, len, dst, gain, *time, *outLen, kDotProductKernel_32f.Current());
}

}  // namespace drevo
