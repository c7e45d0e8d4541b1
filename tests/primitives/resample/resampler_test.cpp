/*
 * Drives the audio resampler through its public calls and compares the output with sines, known
 * filter taps and its own output in other block sizes. Create makes a state in an owning pointer,
 * Resample makes one call with it, and ResampleAll uses Resample to convert a whole input. The
 * position in the input is a double that the caller owns: each call reads it and moves it on, so a
 * stream continues only if the same variable goes into the next call. The input pointer stays at
 * the start of the buffer meanwhile.
 */
#include "primitives/resample/resampler.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <random>

#include "primitives/resample/filter_design.h"
#include "primitives/resample/resampler_state.h"
#include "support/simd_levels.h"

namespace drevo::test {
namespace {

using enum ResamplerMode;
using enum SimdStatus;

// The default filter spans 64 samples, so inputs carry 32 samples of history before the first
// position and 32 of look-ahead after the last.
constexpr int kHalf = 32;

template <typename Sample>
AudioResamplerPtr Create(int in, int out, ResamplerMode mode = kPrecise, int length = 2 * kHalf) {
  const auto create = std::is_same_v<Sample, float> ? CreateAudioResampler_32f : CreateAudioResampler_16s;
  AudioResamplerState* state = nullptr;
  EXPECT_EQ(create(&state, in, out, length, 0.95f, 9, mode), kOk);
  return AudioResamplerPtr(state);
}

/// One call, into a buffer of exactly the promised room.
template <typename Sample>
std::vector<Sample> Resample(const AudioResamplerPtr& state, const Sample* src, int len, double& time, float gain = 1) {
  // Rounds len * phaseCount / inRate up, in 64 bits so that the product cannot overflow. From
  // 44100 to 48000 Hz, 1000 samples give 1088.4 and so room for 1089.
  std::vector<Sample> out((int64_t{len} * state->phaseCount + state->inRate - 1) / state->inRate);
  int32_t count = -1;
  if constexpr (std::is_same_v<Sample, float>) {
    EXPECT_EQ(ResampleAudio_32f(state.get(), src, len, out.data(), gain, &time, &count), kOk);
  } else {
    EXPECT_EQ(ResampleAudio_16s(state.get(), src, len, out.data(), gain, &time, &count), kOk);
  }
  out.resize(count);
  return out;
}

/// All of `input` but the history and the look-ahead at its ends.
template <typename Sample>
std::vector<Sample> ResampleAll(const AudioResamplerPtr& state, const std::vector<Sample>& input, float gain = 1) {
  double time = kHalf;
  return Resample(state, input.data(), static_cast<int>(input.size()) - 2 * kHalf, time, gain);
}

template <typename Sample>
std::vector<Sample> Noise(size_t count) {
  std::mt19937 random(5);
  std::vector<Sample> samples(count);
  // The cast spreads the values over the whole 16-bit range. Float samples get the same whole
  // numbers, and the fixed seed repeats them in every run.
  for (Sample& sample : samples) sample = static_cast<int16_t>(random());
  return samples;
}

struct SineCase {
  int in, out, hertz;
  double decibels;
};

/// How far the error lies below the signal. A tone that the output rate cannot carry should vanish.
template <typename Sample>
double SineQuality(const SineCase& c, ResamplerMode mode) {
  constexpr double kAmplitude = 32000;
  constexpr float kGain = 0.98f;
  const auto sine = [&](double seconds) { return kAmplitude * std::sin(2 * std::numbers::pi * c.hertz * seconds); };
  // One second of signal plus both margins. Sample kHalf is second 0, so output n belongs to
  // second n / c.out, and any delay in the filter would count as error.
  std::vector<Sample> input(c.in + 2 * kHalf);
  for (int i = 0; i < std::ssize(input); ++i) {
    const double exact = sine(static_cast<double>(i - kHalf) / c.in);
    input[i] = static_cast<Sample>(std::is_same_v<Sample, float> ? exact : std::round(exact));
  }
  const std::vector<Sample> output = ResampleAll(Create<Sample>(c.in, c.out, mode), input, kGain);
  EXPECT_EQ(std::ssize(output), c.out);
  double noise = 0;
  for (int n = 0; n < std::ssize(output); ++n) {
    // A tone at or above half the output rate is compared with silence: 20000 Hz is beyond the
    // 16000 Hz that a 32000 Hz output can carry.
    const double error = output[n] - (2 * c.hertz < c.out ? kGain * sine(static_cast<double>(n) / c.out) : 0);
    noise += error * error;
  }
  return 10 * std::log10(kAmplitude * kAmplitude / 2 * c.out / noise);
}

TEST(Resampler, ReproducesASineWithoutDelay) {
  constexpr SineCase kCases[] = {{44100, 48000, 1000, 95}, {48000, 44100, 1000, 95},  {96000, 48000, 1000, 95},
                                 {8000, 48000, 1000, 95},  {48000, 8000, 1000, 85},   {44100, 48000, 15000, 90},
                                 {4001, 4800, 1000, 90},   {48000, 32000, 20000, 95}, {48000, 48000, 1000, 95}};
  const ScopedSimdLevel best(ScopedSimdLevel::Best());
  for (const SineCase& c : kCases) EXPECT_GT(SineQuality<float>(c, kPrecise), c.decibels) << c.in << " to " << c.out;
  EXPECT_GT(SineQuality<float>(kCases[0], kFast), 95);
  EXPECT_GT(SineQuality<int16_t>(kCases[0], kPrecise), 85);
  EXPECT_GT(SineQuality<int16_t>(kCases[0], kFast), 70);
}

template <typename Sample>
void ExpectNoSeams(int in, int out, ResamplerMode mode) {
  constexpr int kLength = 600;
  const AudioResamplerPtr state = Create<Sample>(in, out, mode);
  const std::vector<Sample> input = Noise<Sample>(kLength + 2 * kHalf);
  std::mt19937 random(in);
  std::vector<Sample> joined;
  // The position is a sum of fractional steps and may end a hair below the end of the input.
  // Stopping within half a phase of it keeps rounding from causing one more call.
  for (double time = kHalf; time < kHalf + kLength - 0.5 / state->phaseCount;) {
    // The length counts from the whole part of the position, so it is cut to the whole samples
    // left before the look-ahead.
    const int len = std::min<int>(1 + random() % 40, kHalf + kLength - static_cast<int>(time));
    for (const Sample sample : Resample(state, input.data(), len, time)) joined.push_back(sample);
  }
  EXPECT_EQ(joined, ResampleAll(state, input)) << in << " to " << out;
}

TEST(Resampler, BlocksOfAnySizeJoinWithoutASeam) {
  ForEachSimdLevel([] {
    for (const auto& [in, out] : {std::pair{44100, 48000}, {48000, 44100}, {48000, 8000}, {8000, 48000}}) {
      for (const ResamplerMode mode : {kPrecise, kFast}) {
        ExpectNoSeams<float>(in, out, mode);
        ExpectNoSeams<int16_t>(in, out, mode);
      }
    }
  });
}

TEST(Resampler, SixteenBitOutputIsTheSameAtAllLevels) {
  const std::vector<int16_t> input = Noise<int16_t>(2000);
  for (const ResamplerMode mode : {kPrecise, kFast}) {
    const AudioResamplerPtr state = Create<int16_t>(44100, 48000, mode);
    const std::vector<int16_t> expected = ResampleAll(state, input);
    // One state serves all levels, so its filter rows must not depend on the level at which it was
    // created.
    ForEachSimdLevel([&] { EXPECT_EQ(ResampleAll(state, input), expected); });
  }
}

TEST(Resampler, AnswersAnImpulseWithItsPrototype) {
  const AudioResamplerPtr q14 = Create<int16_t>(24000, 48000, kFast, 4);
  const auto row = [&](int phase) {
    const auto* taps = static_cast<const int16_t*>(q14->rows[phase]);
    return std::vector(taps, taps + q14->TapCount(phase));
  };
  // Phase 0 falls on an input sample and has five taps, which add up to 16384, or 2^14. Phase 1
  // falls midway between two samples and has four.
  EXPECT_EQ(row(0), (std::vector<int16_t>{-1, 268, 15850, 268, -1}));
  EXPECT_EQ(row(1), (std::vector<int16_t>{-203, 8090, 8090, -203}));

  const int16_t impulse[] = {0, 0, 0, 0, 1000, 0, 0};
  for (const ResamplerMode mode : {kPrecise, kFast, ResamplerMode{3}}) {
    // A requested length of 1 answers like the four-sample filter above. Outputs lie at 2, 2.5, 3
    // and so on, and the impulse at 4: position 4 gives 1000 * 15850 / 16384 = 967, and 3.5 gives
    // 1000 * 8090 / 16384 = 494.
    double time = 2;
    EXPECT_EQ(Resample(Create<int16_t>(24000, 48000, mode, 1), impulse, 3, time),
              (std::vector<int16_t>{0, -12, 16, 494, 967, 494}));
    EXPECT_EQ(time, 5);
  }
}

TEST(Resampler, MovesTheTimeByWholeOutputSteps) {
  const struct {
    int in, out;
    double start;
    int len;
    size_t outputs;
    double end;
  } kCases[] = {{44100, 48000, 32, 1000, 1089, 1032.51875},
                {48000, 48000, 32, 10, 10, 42},
                {8000, 48000, 32, 10, 60, 42},
                {48000, 8000, 32, 10, 2, 44},
                {44100, 48000, 32.9999, 1, 0, 32.9999},
                {44100, 48000, 32.9999, 3, 3, 32.9999 + 3 * 147 / 160.0},
                {32765, 1, 32, 10, 1, 32 + 32765}};
  const std::vector<float> input = Noise<float>(1100);
  // The start 32.9999 counts as 33 when outputs are placed, but the input range starts at its
  // whole part, 32. One sample thus ends at 33 and yields nothing, while three end at 35 and yield
  // 33, 33.91875 and 34.8375. The time itself moves on from 32.9999 unrounded, and with a large
  // step it may pass the end of the input.
  for (const auto& c : kCases) {
    double time = c.start;
    EXPECT_EQ(Resample(Create<float>(c.in, c.out), input.data(), c.len, time).size(), c.outputs);
    EXPECT_DOUBLE_EQ(time, c.end);
  }

  const AudioResamplerPtr state = Create<float>(44100, 48000);
  double almost = 32.9999;
  double whole = 33;
  EXPECT_EQ(Resample(state, input.data(), 11, almost), Resample(state, input.data(), 10, whole));
}

TEST(Resampler, RoundsHalfAwayFromZeroAndClips) {
  AudioResamplerState* identity = nullptr;
  // Equal rates and a cutoff of 1 pass samples through without a trace of their neighbours, so
  // only the gain acts: 1 * 2.5 = 2.5 becomes 3 and -2.5 becomes -3.
  ASSERT_EQ(CreateAudioResampler_16s(&identity, 1, 1, 4, 1, 1, kFast), kOk);
  const int16_t input[] = {0, 0, 1, -1, 32767, -32768, 0, 0};
  double time = 2;
  EXPECT_EQ(Resample(AudioResamplerPtr(identity), input, 4, time, 2.5f), (std::vector<int16_t>{3, -3, 32767, -32768}));
}

TEST(Resampler, RefusesBadArgumentsInOrder) {
  const struct {
    int in, out, length;
    float cutoff, beta;
    SimdStatus status;
  } kCases[] = {{0, 1, 4, 0, 9, kBadSize},
                {1, 0, 4, 1, 9, kBadSize},
                {1, 1, 0, 1, 9, kBadSize},
                {1, 1, 4, 0, 9, kBadArgument},
                {1, 1, 4, 1.0001f, 9, kBadArgument},
                {1, 1, 4, NAN, 9, kBadArgument},
                {1, 1, 4, 1, 0.99f, kBadArgument},
                {1, 1, 4, 1, NAN, kBadArgument},
                {1, 1, 4, 1, 1e6f, kBadArgument},
                {1, 2'000'000'000, 64, 1, 9, kBadArgument},
                {1, 8'000'000, 128, 1, 9, kBadArgument},
                {1, INT32_MAX, INT32_MAX, 1, 9, kBadArgument},
                {2 * 32766, 2, 4, 1, 9, kBadArgument}};
  // Pointers are checked first, then rates and length, then cutoff and beta: the first row has a
  // bad rate and a bad cutoff and reports the size. The last row reduces to 32766 to 1 and is
  // refused, while the time test above accepts 32765 to 1.
  for (const auto create : {CreateAudioResampler_16s, CreateAudioResampler_32f}) {
    EXPECT_EQ(create(nullptr, 0, 0, 0, 0, 0, kFast), kNullPointer);
    for (const auto& c : kCases) {
      AudioResamplerState* state = nullptr;
      EXPECT_EQ(create(&state, c.in, c.out, c.length, c.cutoff, c.beta, kFast), c.status) << "case " << &c - kCases;
      EXPECT_EQ(state, nullptr);
    }
  }
  EXPECT_EQ(FreeAudioResampler_16s(nullptr), kNullPointer);

  const AudioResamplerPtr state = Create<float>(1, 1);
  float sample = 0;
  double time = 32;
  int32_t count = -1;
  EXPECT_EQ(ResampleAudio_32f(state.get(), &sample, 0, &sample, 1, &time, nullptr), kNullPointer);
  EXPECT_EQ(ResampleAudio_32f(state.get(), &sample, 0, &sample, 1, &time, &count), kBadSize);
  // A refused call moves neither the time nor the count.
  EXPECT_EQ(std::pair(time, count), std::pair(32.0, -1));
}

TEST(Resampler, ScalesAVectorOfDoubles) {
  double values[] = {1, -2, 3};
  EXPECT_EQ(MultiplyVectorByConstant_64f(2, values, 3), kOk);
  EXPECT_EQ(std::vector(values, values + 3), (std::vector<double>{2, -4, 6}));
  values[0] = NAN;
  // A zero constant clears the vector instead of multiplying, since NAN * -0.0 would stay NAN and
  // 6 * -0.0 would be -0.0. The bits are compared because -0.0 == 0.0.
  EXPECT_EQ(MultiplyVectorByConstant_64f(-0.0, values, 3), kOk);
  for (const double value : values) EXPECT_EQ(std::bit_cast<uint64_t>(value), 0u);
  EXPECT_EQ(MultiplyVectorByConstant_64f(1, values, 0), kBadSize);
}

}  // namespace
}  // namespace drevo::test
