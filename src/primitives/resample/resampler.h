// Sample-rate conversion of one audio channel with a polyphase filter: a Kaiser-windowed sinc.
#pragma once

#include <cstdint>
#include <memory>

#include "primitives/types.h"

namespace drevo {

/// The filter for one pair of rates. It never changes once made, and the position in a stream is the caller's, so all
/// channels and threads can share one. They should: for coprime rates it takes megabytes and is slow to design.
struct AudioResamplerState;

/// Every value but kPrecise means kFast.
enum class ResamplerMode : int32_t {
  kFast = 1,     ///< Q14 coefficients for 16-bit samples, single-precision sums for float samples.
  kPrecise = 2,  ///< Float coefficients and double-precision sums.
};

/// Designs a filter for use with the ResampleAudio of the same sample type. `*state` is written only on success.
/// - `filterLength`: the input samples that the filter spans, rounded up to a multiple of 4.
/// - `cutoff`: the edge of the pass band as a fraction of half the lower rate, above 0 and at most 1.
/// - `kaiserBeta`: the shape of the window, at least 1.
/// A filter of 2 GiB or more, and an input rate of 32,766 times the output rate or more, are out of range.
SimdStatus CreateAudioResampler_16s(AudioResamplerState** state, int32_t inRate, int32_t outRate, int32_t filterLength,
                                    float cutoff, float kaiserBeta, ResamplerMode mode);
SimdStatus CreateAudioResampler_32f(AudioResamplerState** state, int32_t inRate, int32_t outRate, int32_t filterLength,
                                    float cutoff, float kaiserBeta, ResamplerMode mode);

SimdStatus FreeAudioResampler_16s(AudioResamplerState* state);
SimdStatus FreeAudioResampler_32f(AudioResamplerState* state);

/// Owns a state of either sample type: both are released in the same way.
struct AudioResamplerDeleter {
  void operator()(AudioResamplerState* state) const { FreeAudioResampler_32f(state); }
};
using AudioResamplerPtr = std::unique_ptr<AudioResamplerState, AudioResamplerDeleter>;

/// Writes one sample, times `gain`, for every output instant from `*time` up to but not including input sample
/// i + `len`, where i is the whole part of `*time`. Then `*outLen` is their number and `*time` the next instant.
/// - `*time` counts input samples from `src` and is never negative. The filter adds no delay.
/// - With H half the filter length, `src[i - H]` to `src[i + len - 1 + H]` must be readable.
/// - `dst` needs room for `len * outRate / inRate` samples, rounded up.
/// 16-bit results are rounded half away from zero and clipped; float results are not clipped.
SimdStatus ResampleAudio_16s(const AudioResamplerState* state, const int16_t* src, int32_t len, int16_t* dst,
                             float gain, double* time, int32_t* outLen);
SimdStatus ResampleAudio_32f(const AudioResamplerState* state, const float* src, int32_t len, float* dst, float gain,
                             double* time, int32_t* outLen);

}  // namespace drevo
