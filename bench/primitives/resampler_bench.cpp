// One second of one channel from 44.1 to 48 kHz, against libswresample with a filter of the same length.
// Mode 1 is the fast filter and mode 2 the precise one.
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "compare.h"
#include "primitives/dispatch/simd_level.h"
#include "primitives/resample/resampler.h"

namespace drevo::bench {
namespace {

constexpr int kInRate = 44100;
constexpr int kOutRate = 48000;
constexpr int kFilterLength = 64;

using SwrPtr = std::unique_ptr<SwrContext, decltype([](SwrContext* context) { swr_free(&context); })>;

// Format and layout are the same on both ends, which leaves the change of rate as the only work.
SwrPtr OpenBaseline(AVSampleFormat format) {
  AVChannelLayout mono;
  av_channel_layout_default(&mono, 1);
  SwrContext* context = nullptr;
  swr_alloc_set_opts2(&context, &mono, format, kOutRate, &mono, format, kInRate, 0, nullptr);
  // The filter's length has to be set before swr_init, which builds the filter from the options.
  av_opt_set_int(context, "filter_size", kFilterLength, 0);
  swr_init(context);
  return SwrPtr(context);
}

template <typename Sample, auto kCreate, auto kResample, AVSampleFormat kFormat>
void Resample(benchmark::State& state) {
  SelectSimdLevel(GetCpuLevel());
  AudioResamplerState* filter = nullptr;
  kCreate(&filter, kInRate, kOutRate, kFilterLength, 0.95f, 9, static_cast<ResamplerMode>(state.range(0)));
  // Frees the filter when the benchmark ends; the timed code goes on using the raw pointer.
  const AudioResamplerPtr owner(filter);
  const SwrPtr baseline = OpenBaseline(kFormat);
  // Holds 44164 samples, though 44100 are passed as the input's length, so there are 64 real
  // samples beyond that.
  const std::vector<Sample> input(kInRate + kFilterLength, 1000);
  std::vector<Sample> output(kOutRate + kFilterLength);
  Compare(
      state,
      [&] {
        // Both values are passed by address, so each round sets them afresh. Starting at 32, half
        // the filter's length, leaves input on both sides of the first position.
        double time = kFilterLength / 2;
        int32_t count = 0;
        kResample(filter, input.data(), kInRate, output.data(), 0.98f, &time, &count);
      },
      [&] {
        // swr_convert takes an array with a pointer for each plane; with one channel, the address
        // of a single pointer serves.
        const auto* in = reinterpret_cast<const uint8_t*>(input.data());
        auto* out = reinterpret_cast<uint8_t*>(output.data());
        swr_convert(baseline.get(), &out, static_cast<int>(output.size()), &in, kInRate);
      });
}
BENCHMARK(Resample<float, CreateAudioResampler_32f, ResampleAudio_32f, AV_SAMPLE_FMT_FLTP>)
    ->Name("Resample/float")
    ->ArgName("mode")
    ->Arg(1)
    ->Arg(2);
BENCHMARK(Resample<int16_t, CreateAudioResampler_16s, ResampleAudio_16s, AV_SAMPLE_FMT_S16P>)
    ->Name("Resample/16-bit")
    ->ArgName("mode")
    ->Arg(1)
    ->Arg(2);

}  // namespace
}  // namespace drevo::bench
