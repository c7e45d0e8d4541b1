// The sample-rate conversion of one channel of a continuous stream.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "drevo/result.h"

namespace drevo {

struct AudioResamplerState;

/// Half the taps of the filter: a stream comes out this many input samples behind what went in.
inline constexpr int32_t kResamplerHalfLength = 32;
/// What another rate costs: room for the filter's overshoot.
inline constexpr float kResamplerGain = 0.98f;

/// The filter from one rate to another, shared by all channels and threads. Null when none can be made.
template <class Sample>
std::shared_ptr<const AudioResamplerState> SharedResampleFilter(int32_t inRate, int32_t outRate);

/// Keeps what the filter needs of one block for the next, so that blocks join without a seam. Different rates cost a
/// gain of 0.98, which leaves room for the filter's overshoot; equal rates are copied. `Sample` is int16_t or float.
template <class Sample>
class AudioResampleChannel {
 public:
  /// Starts a new stream, unless the rates are the present ones (S_FALSE). E_FAIL when no filter can be made.
  HRESULT Configure(int32_t inRate, int32_t outRate);
  bool IsConfigured() const { return inRate_ != 0; }
  int32_t OutputRate() const { return outRate_; }

  /// The room that the output of `count` input samples may need.
  int64_t MaxOutput(int64_t count) const;

  /// A block that is too short for the filter gives no output yet. E_UNEXPECTED before `Configure`.
  HRESULT Process(std::span<const Sample> input, Sample* output, int32_t& outputCount);

  /// Gives the end of the stream: at most `MaxOutput(kResamplerHalfLength)` samples.
  HRESULT Flush(Sample* output, int32_t& outputCount);

 private:
  int32_t inRate_ = 0;
  int32_t outRate_ = 0;
  std::shared_ptr<const AudioResamplerState> filter_;  ///< Null for equal rates.
  std::vector<Sample> history_;
  double position_ = 0;  ///< Of the next output sample, in samples of `history_`.
};

/// Output samples `first` to `first + count` of a stream resampled in one pass from its start, from the part of the
/// stream that `input` holds, from its sample `inputFirst` on: output sample j is the filter centred on input sample
/// j x inRate / outRate, and the filter reads silence beyond `input`. Equal rates copy. E_FAIL when no filter can be
/// made.
template <class Sample>
HRESULT ResampleStreamPart(int32_t inRate, int32_t outRate, std::span<const Sample> input, int64_t inputFirst,
                           int64_t first, int32_t count, Sample* output);

extern template class AudioResampleChannel<int16_t>;
extern template class AudioResampleChannel<float>;

}  // namespace drevo
