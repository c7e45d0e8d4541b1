#include "media/audio/resample_channel.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/copy_values.h"
#include "primitives/resample/resampler.h"

namespace drevo {
namespace {

constexpr float kCutoff = 0.95f;
constexpr float kKaiserBeta = 9;
constexpr float kGain = 0.98f;

template <class Sample>
struct Resampler;

template <>
struct Resampler<int16_t> {
  static constexpr auto Create = CreateAudioResampler_16s;
  static constexpr auto Run = ResampleAudio_16s;
};

template <>
struct Resampler<float> {
  static constexpr auto Create = CreateAudioResampler_32f;
  static constexpr auto Run = ResampleAudio_32f;
};

/// A filter can take megabytes and long to design, so all channels of a pair of rates share one. Null on failure.
template <class Sample>
std::shared_ptr<const AudioResamplerState> SharedFilter(int32_t inRate, int32_t outRate) {
  using Filters = std::map<std::pair<int32_t, int32_t>, std::weak_ptr<const AudioResamplerState>>;
  static std::mutex mutex;
  static Filters& filters = *new Filters;  // Never destroyed: a reader may still run while the process exits.

  const std::scoped_lock lock(mutex);
  std::erase_if(filters, [](const auto& entry) { return entry.second.expired(); });
  auto& known = filters[{inRate, outRate}];
  if (auto filter = known.lock()) return filter;

  AudioResamplerState* made = nullptr;
  Resampler<Sample>::Create(&made, inRate, outRate, 2 * kResamplerHalfLength, kCutoff, kKaiserBeta,
                            ResamplerMode::kPrecise);
  const std::shared_ptr<const AudioResamplerState> filter = AudioResamplerPtr(made);
  known = filter;
  return filter;
}

}  // namespace

template <class Sample>
HRESULT AudioResampleChannel<Sample>::Configure(int32_t inRate, int32_t outRate) {
  if (IsConfigured() && inRate == inRate_ && outRate == outRate_) return S_FALSE;
  *this = {};
  if (inRate < 1) return E_FAIL;
  if (inRate != outRate) {
    filter_ = SharedFilter<Sample>(inRate, outRate);
    if (!filter_) return E_FAIL;
    history_.assign(kResamplerHalfLength, 0);
    position_ = kResamplerHalfLength;
  }
  inRate_ = inRate;
  outRate_ = outRate;
  return S_OK;
}

template <class Sample>
int64_t AudioResampleChannel<Sample>::MaxOutput(int64_t count) const {
  return filter_ ? count * outRate_ / inRate_ + 2 : count;
}

template <class Sample>
HRESULT AudioResampleChannel<Sample>::Process(std::span<const Sample> input, Sample* output, int32_t& outputCount) {
  outputCount = 0;
  if (!IsConfigured()) return E_UNEXPECTED;
  if (!filter_) {
    outputCount = static_cast<int32_t>(CopyValues(input, output) - output);
    return S_OK;
  }

  history_.insert(history_.end(), input.begin(), input.end());
  const auto pending = static_cast<int32_t>(history_.size());
  const int32_t ready = pending - static_cast<int32_t>(position_) - kResamplerHalfLength;
  if (ready > 0 &&
      IsError(Resampler<Sample>::Run(filter_.get(), history_.data(), ready, output, kGain, &position_, &outputCount))) {
    return E_FAIL;
  }

  // In steep downsampling the next output can lie beyond all that has arrived.
  const int32_t spent = std::min(static_cast<int32_t>(position_) - kResamplerHalfLength, pending);
  history_.erase(history_.begin(), history_.begin() + spent);
  position_ -= spent;
  return S_OK;
}

template <class Sample>
HRESULT AudioResampleChannel<Sample>::Flush(Sample* output, int32_t& outputCount) {
  static constexpr Sample kSilence[kResamplerHalfLength] = {};
  return Process({kSilence, filter_ ? std::size(kSilence) : 0}, output, outputCount);
}

template class AudioResampleChannel<int16_t>;
template class AudioResampleChannel<float>;

}  // namespace drevo
