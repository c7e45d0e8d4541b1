/*
 * Converts sample rates with a windowed filter in two ways that share the same filters.
 * AudioResampleChannel takes a stream block by block: Configure comes first, Process appends to a
 * history and filters what has enough samples after it, and Flush pushes out the rest with
 * silence. ResampleStreamPart keeps no state and computes a given range of output samples from
 * their indices, so that parts can be made in any order.
 */
#include "media/audio/resample_channel.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <numeric>

#include "core/copy_values.h"
#include "core/integer_division.h"
#include "primitives/resample/resampler.h"

namespace drevo {
namespace {

constexpr float kCutoff = 0.95f;
constexpr float kKaiserBeta = 9;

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

}  // namespace

/// A filter can take megabytes and long to design, so all channels of a pair of rates share one.
template <class Sample>
std::shared_ptr<const AudioResamplerState> SharedResampleFilter(int32_t inRate, int32_t outRate) {
  using Filters = std::map<std::pair<int32_t, int32_t>, std::weak_ptr<const AudioResamplerState>>;
  // One lock and one map for each sample type. The lock is held while a filter is designed, so a
  // second thread that asks for the same rates waits and then shares the result.
  static std::mutex mutex;
  static Filters& filters = *new Filters;  // Never destroyed: a reader may still run while the process exits.

  const std::scoped_lock lock(mutex);
  // The map holds weak references, so a filter goes with its last user; this drops the entries
  // left behind.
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

template std::shared_ptr<const AudioResamplerState> SharedResampleFilter<int16_t>(int32_t, int32_t);
template std::shared_ptr<const AudioResamplerState> SharedResampleFilter<float>(int32_t, int32_t);

template <class Sample>
HRESULT AudioResampleChannel<Sample>::Configure(int32_t inRate, int32_t outRate) {
  // Equal settings keep the history, so a stream goes on undisturbed. Otherwise the rates are set
  // last, and a failure leaves the object unconfigured.
  if (IsConfigured() && inRate == inRate_ && outRate == outRate_) return S_FALSE;
  *this = {};
  if (inRate < 1) return E_FAIL;
  if (inRate != outRate) {
    filter_ = SharedResampleFilter<Sample>(inRate, outRate);
    if (!filter_) return E_FAIL;
    // Silence stands in for what precedes the stream, so the first output is centred on the first
    // input sample.
    history_.assign(kResamplerHalfLength, 0);
    position_ = kResamplerHalfLength;
  }
  inRate_ = inRate;
  outRate_ = outRate;
  return S_OK;
}

template <class Sample>
int64_t AudioResampleChannel<Sample>::MaxOutput(int64_t count) const {
  // 441 samples from 44100 to 48000 give 480, plus 2 for rounding and the carried fraction.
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
  // Counts the centres that have a full half length of samples after them. A first block of 100
  // makes 132 pending with the position at 32, so 68 are ready. Once the position reaches 100, 68
  // samples are spent and 64 stay, with the next centre at 32 again.
  const int32_t ready = pending - static_cast<int32_t>(position_) - kResamplerHalfLength;
  if (ready > 0 && IsError(Resampler<Sample>::Run(filter_.get(), history_.data(), ready, output, kResamplerGain,
                                                  &position_, &outputCount))) {
    return E_FAIL;
  }

  // In steep downsampling the next output can lie beyond all that has arrived.
  const int32_t spent = std::min(static_cast<int32_t>(position_) - kResamplerHalfLength, pending);
  history_.erase(history_.begin(), history_.begin() + spent);
  // Takes off whole samples, so the fraction of the position survives from block to block.
  position_ -= spent;
  return S_OK;
}

template <class Sample>
HRESULT AudioResampleChannel<Sample>::Flush(Sample* output, int32_t& outputCount) {
  // Gives the last real sample the half length it needs behind it. With equal rates nothing is
  // held back, so an empty input does.
  static constexpr Sample kSilence[kResamplerHalfLength] = {};
  return Process({kSilence, filter_ ? std::size(kSilence) : 0}, output, outputCount);
}

template <class Sample>
HRESULT ResampleStreamPart(int32_t inRate, int32_t outRate, std::span<const Sample> input, int64_t inputFirst,
                           int64_t first, int32_t count, Sample* output) {
  // Whatever the steps below do not reach, or fail to make, stays silent.
  std::fill_n(output, std::max(count, 0), Sample{});
  if (count < 1 || inRate < 1 || outRate < 1) return count < 1 ? S_OK : E_INVALIDARG;
  if (inRate == outRate) {
    for (int32_t k = 0; k < count; ++k) {
      const int64_t at = first + k - inputFirst;
      if (at >= 0 && at < std::ssize(input)) output[k] = input[at];
    }
    return S_OK;
  }
  const std::shared_ptr<const AudioResamplerState> filter = SharedResampleFilter<Sample>(inRate, outRate);
  if (!filter) return E_FAIL;

  // Output j lies `phase / phases` past input sample `whole`, counted exactly: a float would drift from the stream.
  const int64_t divisor = std::gcd(inRate, outRate);
  // 44100 to 48000 has the divisor 300, a step of 147 and 160 phases: output 160 lies exactly on
  // input sample 147.
  const int64_t step = inRate / divisor;
  const int64_t phases = outRate / divisor;
  const auto whole = [&](int64_t j) { return FloorDivide(j * step, phases); };

  // The filter reads up to its half length either side of its centre, which silence around the input keeps in range.
  constexpr int64_t kPad = kResamplerHalfLength + 2;
  std::vector<Sample> padded(kPad + input.size() + kPad);
  std::ranges::copy(input, padded.begin() + kPad);
  const int64_t origin = inputFirst - kPad;  // The stream's sample at the start of `padded`.
  const auto inRange = [&](int64_t j) {
    const int64_t centre = whole(j) - origin;
    return centre - kResamplerHalfLength >= 0 && centre + kResamplerHalfLength + 1 < std::ssize(padded);
  };
  // Beyond the input's reach, the stream is silent.
  int64_t from = first;
  // Centres never go backwards as j grows, so the outputs in range form one run and trimming both
  // ends finds it.
  int64_t to = first + count;
  while (from < to && !inRange(from)) ++from;
  while (to > from && !inRange(to - 1)) --to;
  if (from == to) return S_OK;

  const int64_t centre = whole(from);
  // The fraction is rounded just once, in the division: output 100 at 147/160 has centre 91 and a
  // remainder of 140, hence 0.875.
  double time = static_cast<double>(centre - origin) + static_cast<double>(from * step - centre * phases) / phases;
  // The resampler is given a length of input, not a count of outputs, and may make more than asked
  // for. At twice the rate, one wanted output has length 1, which has room for outputs at 0 and
  // 0.5; the copy below cuts the surplus.
  const auto length = static_cast<int32_t>(whole(to - 1) - centre + 1);
  std::vector<Sample> made(length * phases / step + 2);
  int32_t produced = 0;
  if (IsError(
          Resampler<Sample>::Run(filter.get(), padded.data(), length, made.data(), kResamplerGain, &time, &produced))) {
    return E_FAIL;
  }
  std::copy_n(made.begin(), std::min<int64_t>(produced, to - from), output + (from - first));
  return S_OK;
}

template HRESULT ResampleStreamPart<int16_t>(int32_t, int32_t, std::span<const int16_t>, int64_t, int64_t, int32_t,
                                             int16_t*);
template HRESULT ResampleStreamPart<float>(int32_t, int32_t, std::span<const float>, int64_t, int64_t, int32_t, float*);

template class AudioResampleChannel<int16_t>;
template class AudioResampleChannel<float>;

}  // namespace drevo
