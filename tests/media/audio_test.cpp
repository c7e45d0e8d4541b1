/*
 * Runs samples through the audio buffer, the resampler, the converter and the per-frame sample
 * count, and checks them against values worked out by hand. Buffer tests put interleaved blocks in
 * with Append and look at them again with Read, which interleaves the buffer's channel planes at a
 * chosen bit depth. The resampler tests take one uncut pass as the reference and demand exactly
 * equal floats from small blocks or from a part computed alone. MAudioCalc carries state from call
 * to call, so its tests feed frames in time order, in units of 100 ns.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "media/audio/audio_buffer.h"
#include "media/audio/audio_calc.h"
#include "media/audio/audio_converter.h"
#include "media/audio/resample_channel.h"
#include "media/audio/sample_conversion.h"

namespace drevo {
namespace {

using testing::ElementsAre;

constexpr AudioFormatDesc kMono16{1, 48000, 16};

// The byte count comes from the element type, so `Sample` is either as wide as one sample of
// `format` or a plain byte. A braced list needs the type spelled out, as in Append<int16_t>,
// because a template argument can't be deduced from braces.
template <class Sample>
HRESULT Append(MAudioBuffer2& buffer, const AudioFormatDesc& format, const std::vector<Sample>& samples,
               AppendOptions options = {}) {
  return buffer.AppendSamples(format, reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * sizeof(Sample),
                              options);
}

/// Interleaved; `count` may reach into padding.
template <class Sample = int16_t>
std::vector<Sample> Read(MAudioBuffer2& buffer, int32_t bits = 16, int32_t count = -1) {
  // Only the bit depth is replaced; channels and rate stay the buffer's own. Reading removes
  // nothing, so a test can read the same samples at several depths.
  AudioFormatDesc format = buffer.GetFormat();
  format.bitsPerSample = bits;
  if (count < 0) count = buffer.GetSampleCount();
  // The size is counted in elements of `Sample`: two mono samples at 24 bits fill 6 bytes, hence 6
  // elements of uint8_t. No integer type is 3 bytes wide, so 24-bit output is read as bytes.
  std::vector<Sample> block(AudioSamplesToBytes(format, count) / sizeof(Sample));
  InterleavePlanarAudio(buffer.GetFormat(), buffer.GetChannelPointers(), count,
                        reinterpret_cast<uint8_t*>(block.data()), format);
  return block;
}

TEST(AudioBuffer, ConvertsEverySampleTypeThroughBothPlaneTypes) {
  // Full negative scale, a half and minus a quarter, in two channels.
  const std::pair<int32_t, std::vector<uint8_t>> blocks[] = {
      {16, {0, 0x80, 0, 0x40, 0, 0xE0, 0, 0}},
      {24, {0, 0, 0x80, 0, 0, 0x40, 0, 0, 0xE0, 0, 0, 0}},
      {32, {0, 0, 0, 0x80, 0, 0, 0, 0x40, 0, 0, 0, 0xE0, 0, 0, 0, 0}},
      {kFloatSamples, {0, 0, 0x80, 0xBF, 0, 0, 0, 0x3F, 0, 0, 0x80, 0xBE, 0, 0, 0, 0}},
  };
  // SetFormat fixes the plane type before the first append, so each input is converted on its way
  // in and again on its way out.
  for (const int32_t planeBits : {16, 24}) {
    for (const auto& [inBits, input] : blocks) {
      MAudioBuffer2 buffer;
      buffer.SetFormat({2, 48000, planeBits});
      ASSERT_EQ(Append(buffer, {2, 48000, inBits}, input), S_OK);
      for (const auto& [outBits, expected] : blocks) {
        SCOPED_TRACE(testing::Message() << inBits << " > " << planeBits << " > " << outBits);
        std::vector<uint8_t> output = Read<uint8_t>(buffer, outBits);
        ASSERT_EQ(output.size(), expected.size());
        // Floats map onto the whole range of 16 and 24 bits, which puts a positive sample one step lower.
        if (planeBits != 16 && outBits == 16) {
          EXPECT_THAT(Read(buffer), ElementsAre(-32768, 16383, -8192, 0));
        }
        // Exact bytes are compared where no such step arises: out of 16-bit planes, or into 32-bit
        // integers and floats. Out of 24-bit planes, 0.5 becomes 16383 at 16 bits, not the 16384
        // that went in.
        if (planeBits == 16 || std::abs(outBits) == 32) {
          EXPECT_EQ(output, expected);
        }
      }
    }
  }
}

TEST(AudioBuffer, ClipsFloatsOnTheWayOut) {
  MAudioBuffer2 buffer;
  Append<float>(buffer, {1, 48000, kFloatSamples}, {1.5f, -1.5f});
  EXPECT_THAT(Read(buffer), ElementsAre(32767, -32768));
  // Little-endian bytes: 0x7FFFFF is the largest 24-bit value and 0x800000 the smallest. A
  // conversion that wrapped instead of clipping would flip the sign of 1.5.
  EXPECT_THAT(Read<uint8_t>(buffer, 24), ElementsAre(0xFF, 0xFF, 0x7F, 0, 0, 0x80));
  EXPECT_THAT(Read<int32_t>(buffer, 32), ElementsAre(INT32_MAX, INT32_MIN));
}

TEST(AudioBuffer, EditsBothEnds) {
  MAudioBuffer2 buffer;
  // Without a format there is nothing to pad, so an error comes back rather than S_FALSE.
  EXPECT_EQ(buffer.ZeroPadTo(4), kErrNothingOpen);
  Append<int16_t>(buffer, kMono16, {1, 2, 3, 4, 5});
  EXPECT_EQ(buffer.RemoveFromStart(1), 1);
  // Inserted silence is reported as a negative count, the opposite sign of a removal. The buffer
  // goes from 2 3 4 5 to 0 0 0 2 3 4 5, and the next call takes 4 and 5 off the end.
  EXPECT_EQ(buffer.InsertSilence(3), -3);
  EXPECT_EQ(buffer.RemoveFromEnd(2), 2);
  EXPECT_EQ(buffer.ZeroPadTo(5), S_FALSE);
  // Padding makes samples 5 and 6 readable as zeros but doesn't count as content, so
  // GetSampleCount stays at 5 while Read is given 7 explicitly.
  EXPECT_EQ(buffer.ZeroPadTo(7), S_OK);
  EXPECT_THAT(Read(buffer, 16, 7), ElementsAre(0, 0, 0, 2, 3, 0, 0));
  EXPECT_EQ(buffer.GetSampleCount(), 5);
  EXPECT_EQ(buffer.GetChannelPointers(2)[1][9], 0);

  // A removal is cut to what is held, here 5 of the 9 asked for. The buffer is then empty, and
  // silence can't be inserted into it: the two zeros read below come from the append alone. Null
  // data appends silence, 4 bytes being two mono samples, and a count of -1 removes everything.
  EXPECT_EQ(buffer.RemoveFromEnd(9), 5);
  EXPECT_EQ(buffer.InsertSilence(3), 0);
  EXPECT_EQ(buffer.RemoveFromStart(3), 0);
  buffer.AppendSamples(kMono16, nullptr, 4);
  EXPECT_THAT(Read(buffer), ElementsAre(0, 0));
  EXPECT_EQ(buffer.RemoveFromStart(-1), 2);

  EXPECT_EQ(buffer.AppendSamples({1, 48000, 64}, nullptr, 8), E_INVALIDARG);
  // A channel count of -1 passes as a valid format but makes the buffer refuse audio from then on.
  buffer.ChangeFormat({.channels = -1});
  EXPECT_EQ(buffer.AppendSamples(kMono16, nullptr, 2), kErrNotSupported);
}

// Each round adds 50,000 samples and takes 40,000 away, so the backlog grows by 10,000 while the
// start keeps moving, ending at 400,000. Both int16_t counters wrap past 32767 in the same way, so
// they stay comparable through all 2,000,000 samples.
TEST(AudioBuffer, KeepsItsSamplesWhilePlanesWrapAndGrow) {
  MAudioBuffer2 buffer;
  int16_t written = 0;
  int16_t read = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<int16_t> block(50'000);
    for (int16_t& sample : block) sample = written++;
    ASSERT_EQ(Append(buffer, kMono16, block), S_OK);
    for (const int16_t sample : Read(buffer, 16, 40'000)) {
      // FAIL leaves the test at the first wrong sample; an expectation per sample could report
      // thousands of failures after a single slip.
      if (sample != read++) FAIL() << "in round " << round;
    }
    buffer.RemoveFromStart(40'000);
  }
  EXPECT_EQ(buffer.GetSampleCount(), 400'000);
}

TEST(AudioBuffer, ChangesTheFormatOfWhatItHolds) {
  MAudioBuffer2 buffer;
  Append(buffer, {2, 48000, 16}, std::vector<int16_t>(2 * 4832, 16384));
  // 4832 samples at 48000 Hz would last for about 4439 at 44100 Hz. The 4410 expected are worth
  // 4800, so the sound of the last 32 input samples is not in the result.
  EXPECT_NEAR(buffer.ChangeFormat({6, 44100, kFloatSamples}), 4410, 1);
  const std::vector<float> block = Read<float>(buffer, kFloatSamples);
  // Sample 2000 lies far from both ends, where the resampled constant is steady. The four channels
  // that the stereo source lacks must be silent.
  for (int channel = 0; channel < 6; ++channel) EXPECT_NEAR(block[6 * 2000 + channel], channel < 2 ? 0.49 : 0, 1e-3);

  buffer.RemoveFromStart(-1);
  // The emptied buffer still has six float channels; `adopt` makes it take the format of the
  // block. Otherwise Read would return six values rather than one.
  Append<int16_t>(buffer, kMono16, {7}, {.adopt = true});
  EXPECT_THAT(Read(buffer), ElementsAre(7));
}

// The sums are plain additions without scaling. In stereo, channels 2, 3 and 8 reach both sides,
// 4, 6 and 9 the left, 5, 7 and 10 the right, and 11 neither; the mono sum holds all twelve. With
// four or more outputs, channels 2 and 3 keep places of their own.
TEST(AudioBuffer, FoldsSurplusChannelsDown) {
  // Channel n holds bit n, so a sum shows its parts.
  const std::vector<int16_t> expected[] = {
      {0b1111'1111'1111},
      {0b0011'0101'1101, 0b0101'1010'1110},
      {0b0011'0101'0001, 0b0101'1010'0010, 0b100, 0b1000},
      {0b0010'0100'0001, 0b0100'1000'0010, 0b100, 0b1000, 0b0011'0101'0000, 0b0101'1010'0000},
  };
  std::vector<int16_t> bits(12);
  for (int channel = 0; channel < 12; ++channel) bits[channel] = static_cast<int16_t>(1 << channel);
  for (const auto& sums : expected) {
    MAudioBuffer2 buffer;
    buffer.SetFormat({static_cast<int32_t>(sums.size()), 48000, 16});
    Append(buffer, {12, 48000, 16}, bits, {.downmix = true});
    EXPECT_EQ(Read(buffer), sums);
  }
}

TEST(SampleConversion, InterleavesDoublesAsTheNearestFloats) {
  // Three samples of two channels, as planes and as one block; beyond the floats, the largest one.
  const std::vector<double> left = {0.1, -1.0, 1e300};
  const std::vector<double> right = {0.25, 1.0 / 3, -1e300};
  const std::vector<double> block = {0.1, 0.25, -1.0, 1.0 / 3, 1e300, -1e300};
  const std::vector<float> wanted = {0.1F, 0.25F, -1.0F, 1.0F / 3, FLT_MAX, -FLT_MAX};
  const uint8_t* planes[] = {reinterpret_cast<const uint8_t*>(left.data()),
                             reinterpret_cast<const uint8_t*>(right.data())};
  std::vector<float> out(6);
  InterleaveDoublesAsFloats(planes, true, 2, 3, out.data());
  EXPECT_EQ(out, wanted);
  const uint8_t* whole[] = {reinterpret_cast<const uint8_t*>(block.data())};
  // Clearing the output keeps the second comparison from passing on what the first call left
  // behind.
  std::ranges::fill(out, 0);
  InterleaveDoublesAsFloats(whole, false, 2, 3, out.data());
  EXPECT_EQ(out, wanted);
}

// The block length must divide the 4000 inputs, as 5 and 4000 do: the loop flushes only when `at`
// lands exactly on the end. The floats are compared for equality, so the filter's state has to
// carry over a cut without any rounding difference.
TEST(AudioResampleChannel, GivesTheSameStreamHoweverItIsCut) {
  std::vector<float> input(4000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.01f * static_cast<float>(i));

  for (const auto& [inRate, outRate] : {std::pair{48000, 44100}, {8000, 48000}, {384000, 4000}}) {
    const auto resample = [&](size_t blockLength) {
      AudioResampleChannel<float> channel;
      // EXPECT is used because ASSERT returns without a value, which a lambda returning a vector
      // doesn't allow.
      EXPECT_EQ(channel.Configure(inRate, outRate), S_OK);
      std::vector<float> stream;
      for (size_t at = 0; at <= input.size(); at += blockLength) {
        const bool ended = at == input.size();
        std::vector<float> block(channel.MaxOutput(ended ? kResamplerHalfLength : blockLength));
        int32_t count = 0;
        EXPECT_EQ(ended ? channel.Flush(block.data(), count)
                        : channel.Process({&input[at], blockLength}, block.data(), count),
                  S_OK);
        stream.insert(stream.end(), block.begin(), block.begin() + count);
      }
      return stream;
    };
    const std::vector<float> whole = resample(input.size());
    EXPECT_NEAR(whole.size(), 4000.0 * outRate / inRate, 1);
    EXPECT_EQ(resample(5), whole) << inRate;
  }
}

TEST(ResampleStreamPart, GivesThePartOfTheStreamResampledInOnePass) {
  std::vector<float> input(4000);
  // The factor that changes with i % 7 makes the signal jagged, so a part taken one sample off
  // can't match by chance as it might on a smooth sine.
  for (size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.01f * static_cast<float>(i) * (1 + i % 7));

  for (const auto& [inRate, outRate] : {std::pair{48000, 44100}, {44100, 48000}, {8000, 48000}, {384000, 4000}}) {
    AudioResampleChannel<float> channel;
    ASSERT_EQ(channel.Configure(inRate, outRate), S_OK);
    std::vector<float> whole(channel.MaxOutput(input.size() + kResamplerHalfLength));
    int32_t count = 0;
    int32_t flushed = 0;
    ASSERT_EQ(channel.Process(input, whole.data(), count), S_OK);
    ASSERT_EQ(channel.Flush(whole.data() + count, flushed), S_OK);
    whole.resize(count + flushed);

    // Parts from the start, from the middle and over the end, each from the input that its filter reaches.
    const int64_t last = std::ssize(whole);
    for (const auto& [first, most] : {std::pair<int64_t, int64_t>{0, 50}, {last / 3, 77}, {last - 20, 20}}) {
      // At 384000 to 4000 the whole stream has only about 42 samples, so the wished length is cut
      // to what is left after `first`.
      const auto length = static_cast<int32_t>(std::min(most, last - first));
      // Maps an output index to its input position, rounded down: at 48000 to 44100, output 1225
      // lies at 1333.3 and gives 1333. The extra sample on either side of the filter's reach below
      // covers that rounding, and the clamps keep the range within the input.
      const auto reach = [&](int64_t j) { return j * inRate / outRate; };
      const int64_t from = std::max<int64_t>(reach(first) - kResamplerHalfLength - 1, 0);
      const int64_t to = std::min<int64_t>(reach(first + length) + kResamplerHalfLength + 1, std::ssize(input));
      std::vector<float> part(length);
      ASSERT_EQ(ResampleStreamPart<float>(inRate, outRate, std::span(input).subspan(from, to - from), from, first,
                                          length, part.data()),
                S_OK);
      EXPECT_EQ(part, std::vector<float>(whole.begin() + first, whole.begin() + first + length))
          << inRate << " to " << outRate << " from " << first;
    }
  }
}

TEST(AudioConverter, SetsUpTheChannelsThatBothFormatsHave) {
  const WaveFormat surround = AudioPropsToWaveFormat({6, 48000, 16});
  AudioConverterState converter;
  ASSERT_EQ(ConfigureAudioConverter(converter, surround, AudioPropsToWaveFormat({2, 48000, 16}), 2), S_OK);
  // The last argument multiplies the output rate: 48000 times 2. Only two of the six channels are
  // set up, as the output has no more.
  EXPECT_EQ(converter.channels16[1].OutputRate(), 96000);
  EXPECT_FALSE(converter.channels16[2].IsConfigured());

  ASSERT_EQ(ConfigureAudioConverter(converter, surround, AudioPropsToWaveFormat({2, 48000, 24})), S_OK);
  // The same state is configured again, so the 16-bit channels of the first setup must be gone
  // once 24-bit output selects the float ones.
  EXPECT_FALSE(converter.channels16[0].IsConfigured());
  EXPECT_TRUE(converter.channelsFloat[1].IsConfigured());

  EXPECT_EQ(ConfigureAudioConverter(converter, surround, surround, 11), E_INVALIDARG);
  EXPECT_EQ(ConfigureAudioConverter(converter, surround, {.sampleRate = 8000, .bitsPerSample = 8}),
            kErrUnsupportedFormat);
}

TEST(AudioCalc, BlocksJoinWithoutALostSample) {
  MAudioCalc calc;
  // Each time is rounded from the frame number rather than summed, so rounding errors don't pile
  // up, and one frame's stop equals the next one's start.
  const auto startOf = [](int frame) { return std::llround(frame * 1e7 * 1001 / 30000); };
  int64_t total = 0;
  for (int frame = 0; frame < 30'000; ++frame) {
    const int64_t samples = calc.AudioBlockSamples(kMono16, {startOf(frame), startOf(frame + 1)});
    // A frame lasts 1601.6 samples, so the counts alternate between 1601 and 1602; always rounding
    // alike would drift by thousands over 30,000 frames.
    ASSERT_TRUE(samples == 1601 || samples == 1602) << frame;
    total += samples;
  }
  EXPECT_NEAR(total, 1001 * 48000, 1);
}

// Frames shorter than 5 ms, as of 240 fps video, get their own span of sound, not 1/29.97 s each, which the next frame
// would deliver again.
TEST(AudioCalc, ShortFramesGetTheirOwnSpan) {
  MAudioCalc calc;
  const auto startOf = [](int frame) { return std::llround(frame * 1e7 / 240); };
  int64_t total = 0;
  for (int frame = 0; frame < 2400; ++frame)
    total += calc.AudioBlockSamples(kMono16, {startOf(frame), startOf(frame + 1)});
  // 2400 frames at 240 fps last 10 s, 200 samples each.
  EXPECT_EQ(total, 10 * 48000);
}

TEST(AudioCalc, BridgesSmallGapsOnly) {
  MAudioCalc calc;
  const auto block = [&](Time startMs, Time stopMs, uint32_t flags = 0) {
    return calc.AudioBlockSamples(kMono16, {startMs * kMillisecond, stopMs * kMillisecond, {}, flags});
  };
  EXPECT_EQ(block(0, 4), 4 * 48);
  // The block before stopped at 4 ms, and the gap of 6 ms is filled: 4 to 20 ms makes 16. The next
  // gap, 20 to 31 ms, is too wide, so that block gets only its own 9 ms.
  EXPECT_EQ(block(10, 20), 16 * 48);
  EXPECT_EQ(block(31, 40), 9 * 48);
  // The gap of 5 ms would be narrow enough, but the discontinuity flag keeps it from being
  // bridged.
  EXPECT_EQ(block(45, 50, kFrameDiscontinuity), 5 * 48);
  // An empty span falls back to one frame of 1/29.97 s, 1601.6 samples rounded up.
  EXPECT_EQ(block(50, 50), 1602);
}

}  // namespace
}  // namespace drevo
