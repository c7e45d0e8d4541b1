/*
 * Feeds numbered sample ramps and sines through the rings, the channel converter and the packer's
 * inputs, and checks which sample comes out at which time. A ramp's value tells its frame's
 * position, so a lost, doubled or shifted sample shows as a wrong number. The tests climb from
 * time conversion and the byte ring, through the timed ring and the converter, to one input and
 * then the table that mixes several. Blocks go in with a start time, a read names an interval, and
 * the result is compared frame by frame or at the edges where silence meets sound.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <numeric>

#include "objects/packer/audio_channel_converter.h"
#include "objects/packer/audio_ring.h"
#include "objects/packer/packer_inputs.h"

namespace drevo {
namespace {

// A frame of this format takes 4 bytes, the factor in the stereo byte counts below. The wave
// format is computed from it when the program starts, so it must stay defined after it.
const AudioFormatDesc kStereo16{2, 48000, 16};
const WaveFormat kStereo16Wave = AudioPropsToWaveFormat(kStereo16);

/// Stereo 16-bit frames whose left sample is `first + i` and right `-(first + i)`.
std::vector<uint8_t> Ramp(int32_t frames, int16_t first = 1) {
  // The casts wrap a ramp that runs past 32767, so a value points to one frame only in ramps of up
  // to 65536 frames.
  std::vector<int16_t> samples;
  for (int32_t i = 0; i < frames; ++i) samples.insert(samples.end(), {int16_t(first + i), int16_t(-(first + i))});
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// The copy avoids reading an int16_t through a byte pointer that may not be aligned for it. The
// step of 4 fits stereo 16-bit frames and no others.
int16_t LeftAt(const uint8_t* block, int32_t frame) {
  int16_t sample;
  std::memcpy(&sample, block + frame * 4, 2);
  return sample;
}

/// The first time that falls on the sample.
Time TimeOfSamples(int64_t samples) { return (samples * kSecond + 47999) / 48000; }

// A sample at 48 kHz lasts 208.33 units of 100 ns, so two of three sample times have no exact
// stamp and have to be rounded back to the sample they came from.
TEST(AudioRing, TimesBecomeTheNearestSample) {
  EXPECT_EQ(Time100nsToSamples(kSecond, 48000), 48000);
  // A stamp rounded down to 100 ns is still its own sample's.
  EXPECT_EQ(Time100nsToSamples(208333, 48000), 1000);
  // 208124 units are 998.995 samples, which gives 999.
  EXPECT_EQ(Time100nsToSamples(208124, 48000), 999);
  // Times before zero go to the nearest sample too: -0.005 gives 0 and -48999.998 gives -49000,
  // where cutting off the fraction would give -48999.
  EXPECT_EQ(Time100nsToSamples(-1, 48000), 0);
  EXPECT_EQ(Time100nsToSamples(-kSecond - 208333, 48000), -49000);
  // A rate of zero gives 0 instead of a division by zero.
  EXPECT_EQ(Time100nsToSamples(kSecond, 0), 0);
  // The way back drops the fraction: the one sample past 3 s is 208.33 units and comes out as 208.
  EXPECT_EQ(SamplesToTime100ns(48000 * 3 + 1, 48000), 3 * kSecond + 208);
}

// Of the 1200 bytes written, the first 200 give way and the write position comes round to 1200 -
// 1000 = 200. In a full ring the read position stands at the same place, so the two positions
// alone cannot tell full from empty.
TEST(ByteRing, AFullRingOverwritesItsOldestBytesAndReadsInOrder) {
  ByteRing ring;
  ASSERT_TRUE(ring.Allocate(1000));
  std::vector<uint8_t> bytes(1200);
  // The values repeat after 256 bytes, so a read that is off by the 200 dropped bytes does not
  // compare equal.
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  uint32_t dropped = 0;
  ASSERT_TRUE(ring.Write(bytes.data(), 700, &dropped));
  ASSERT_TRUE(ring.Write(bytes.data() + 700, 500, &dropped));
  EXPECT_EQ(dropped, 200u);
  EXPECT_EQ(ring.Used(), 1000u);
  EXPECT_EQ(ring.ReadPosition(), 200u);
  EXPECT_EQ(ring.WritePosition(), 200u);
  std::vector<uint8_t> out(1000);
  EXPECT_EQ(ring.Peek(out.data(), 1000), 1000u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 200));
  // A block larger than the whole ring is refused, not cut down to its newest 1000 bytes.
  EXPECT_FALSE(ring.Write(bytes.data(), 1001));
}

// The second block's stamp is held against the end of the first. At 300 samples late (6.25 ms) the
// gap is real and filled with silence; at 200 (4.17 ms) it counts as jitter and the block is
// joined on. At 300 early the overlapping frames of the second block are left out, so 1001 + 300 =
// 1301 follows 1000.
TEST(AudioRing, WritesWithinJitterAppendAndBeyondItKeepTheirTime) {
  struct Case {
    int64_t offset;           ///< Of the second block, from the end of the first, in samples.
    int64_t silentFrames;     ///< Written before it.
    int16_t firstKeptSample;  ///< Of the second block.
  };
  for (const Case& c : {Case{300, 300, 1001}, Case{200, 0, 1001}, Case{-300, 0, 1301}}) {
    AudioRing ring;
    ASSERT_TRUE(ring.Init(3000, kStereo16Wave));
    const auto first = Ramp(1000);
    ASSERT_TRUE(ring.WriteAt(0, first.data(), uint32_t(first.size())));
    const auto second = Ramp(1000, 1001);
    ASSERT_TRUE(ring.WriteAt(TimeOfSamples(1000 + c.offset), second.data(), uint32_t(second.size())));
    // The used bytes include the silence that WriteAt put in, so the copy shows the gap as a
    // reader would get it.
    std::vector<uint8_t> all(ring.UsedBytes());
    ring.Peek(all.data(), uint32_t(all.size()));
    EXPECT_EQ(LeftAt(all.data(), 999), 1000) << c.offset;
    for (int64_t i = 0; i < c.silentFrames; ++i) ASSERT_EQ(LeftAt(all.data(), int32_t(1000 + i)), 0) << c.offset;
    EXPECT_EQ(LeftAt(all.data(), int32_t(1000 + c.silentFrames)), c.firstKeptSample) << c.offset;
  }
}

TEST(AudioRing, ReadsPutSilenceBeforeLateAudioAndConsumeOnlyBeyondTheTolerance) {
  AudioRing ring;
  ASSERT_TRUE(ring.Init(3000, kStereo16Wave));
  const auto block = Ramp(2000);
  ASSERT_TRUE(ring.WriteAt(TimeOfSamples(1300), block.data(), uint32_t(block.size())));
  // The target lies 16 samples past the oldest one held, too near to skip to, and the ring stays
  // at 1300.
  EXPECT_FALSE(ring.SkipToTime(TimeOfSamples(1316)));

  // The filler makes sure that zeros found before the audio were written by the read.
  std::vector<uint8_t> out(4000, 0xEE);
  uint8_t* to = out.data();
  uint32_t n = 4000;
  // The read asks for 1000 frames from sample 1000, while the audio starts at 1300. The 300 frames
  // between are filled with silence and the pointer is moved past them, so that Peek goes on
  // behind them with the size left in n.
  EXPECT_FALSE(ring.PrepareRead(TimeOfSamples(1000), to, n, true));
  EXPECT_EQ(to - out.data(), 300 * 4);
  ring.Peek(to, n);
  EXPECT_EQ(LeftAt(out.data(), 299), 0);
  EXPECT_EQ(LeftAt(out.data(), 300), 1);

  // The read stops at 1000 + 310 = 1310, which is within the tolerance of the oldest sample, so
  // nothing is consumed yet.
  ring.CommitRead(310 * 4);  // ends 10 samples into the audio
  EXPECT_EQ(ring.OldestSample(), 1300);
  // This commit counts on from 1310, where the last one ended, and not from the oldest sample
  // held: 1310 + 1000 = 2310.
  ring.CommitRead(1000 * 4);
  EXPECT_EQ(ring.OldestSample(), 2310);
}

// The ring gets 600 samples and keeps the last 480, so the read starts with the value 121. Its
// first 360 samples lie up to the ring's end and the other 120 at its beginning, and both pieces
// have to land in the right place of each plane.
TEST(AudioRing, APlanarReadSplitsAcrossTheWrapPoint) {
  AudioRing ring;
  ASSERT_TRUE(ring.Init(10, kStereo16Wave));  // 480 samples
  const auto block = Ramp(600);
  ASSERT_TRUE(ring.WriteAt(0, block.data(), 400 * 4));
  // A block without a time is joined to the end of what was written before.
  ASSERT_TRUE(ring.WriteAt(std::nullopt, block.data() + 400 * 4, 200 * 4));
  std::vector<int16_t> left(480), right(480);
  uint8_t* planes[] = {reinterpret_cast<uint8_t*>(left.data()), reinterpret_cast<uint8_t*>(right.data())};
  uint32_t bytes = 0;
  ASSERT_TRUE(ring.ReadPlanar(planes, 2, 480, bytes));
  // The size covers both planes: 480 frames of 4 bytes.
  EXPECT_EQ(bytes, 480u * 4);
  for (int i = 0; i < 480; ++i) {
    ASSERT_EQ(left[i], 121 + i);
    ASSERT_EQ(right[i], -(121 + i));
  }
}

TEST(AudioRing, APeekFromASampleTakesWhatIsHeldAcrossTheWrapAndSilenceAroundIt) {
  AudioRing ring;
  ASSERT_TRUE(ring.Init(10, kStereo16Wave));  // 480 samples
  const auto block = Ramp(600);
  ASSERT_TRUE(ring.WriteAt(0, block.data(), 400 * 4));
  ASSERT_TRUE(ring.WriteAt(std::nullopt, block.data() + 400 * 4, 200 * 4));  // holds the samples 120 to 599
  // The filler 7 is no expected value, so a place that the peek left unwritten fails the
  // comparison instead of passing for silence.
  std::vector<int16_t> left(540, 7), right(540, 7);
  uint8_t* planes[] = {reinterpret_cast<uint8_t*>(left.data()), reinterpret_cast<uint8_t*>(right.data())};
  // The request covers the samples 100 to 639, which is 20 before and 40 after what is held.
  ASSERT_TRUE(ring.PeekPlanarFrom(100, 540, planes));
  for (int i = 0; i < 540; ++i) {
    const int sample = 100 + i;
    // Ramp starts at 1, so the sample n carries the value n + 1.
    const int expected = sample >= 120 && sample < 600 ? sample + 1 : 0;
    ASSERT_EQ(left[i], expected) << sample;
    ASSERT_EQ(right[i], -expected) << sample;
  }
  // A peek consumes nothing: the oldest sample and the fill are as the writes left them.
  EXPECT_EQ(ring.OldestSample(), 120);
  EXPECT_EQ(ring.UsedBytes(), 480u * 4);
}

// The converter

std::vector<uint8_t> Interleave(const std::vector<std::vector<int32_t>>& channels, int32_t sampleBytes) {
  std::vector<uint8_t> block;
  // The first channel sets the number of frames, so the others must be at least as long.
  for (size_t i = 0; i < channels[0].size(); ++i) {
    for (const auto& channel : channels) {
      const int32_t value = channel[i];
      // Stores the upper bytes of a left-justified value, lowest first. With 2 bytes the shifts
      // are 16 and 24, and 100 << 16 becomes the bytes 64 00 in hex.
      for (int32_t b = 0; b < sampleBytes; ++b) block.push_back(uint8_t(value >> (8 * (b + 4 - sampleBytes))));
    }
  }
  return block;
}

// The inverse of Interleave. Each depth comes back left-justified in 32 bits, so a 16-bit 100
// reads as 100 << 16 and samples of different depths can be compared on one scale.
int32_t SampleAt(const uint8_t* block, int32_t sampleBytes, int32_t channels, int32_t frame, int32_t channel) {
  uint32_t value = 0;
  const uint8_t* at = block + (size_t(frame) * channels + channel) * sampleBytes;
  for (int32_t b = 0; b < sampleBytes; ++b) value |= uint32_t(at[b]) << (8 * (b + 4 - sampleBytes));
  return static_cast<int32_t>(value);
}

TEST(AudioChannelConverter, FiveOneFoldsToStereoAsAnIntegerModelOnBothPaths) {
  for (const int32_t bits : {16, 32}) {
    const int32_t sampleBytes = bits / 8;
    // Left-justified samples, exact in a float on the float path.
    std::vector<std::vector<int32_t>> in(6);
    for (int32_t i = 0; i < 200; ++i) {
      // The values stay between -2000 and 2000, so a sum of four is within 8000 either way and
      // clipping cannot blur the comparison.
      for (int32_t c = 0; c < 6; ++c) in[c].push_back(((i * 37 + c * 911) % 4001 - 2000) << 16);
    }
    const WaveFormat from = AudioPropsToWaveFormat({6, 48000, bits});
    const WaveFormat to = AudioPropsToWaveFormat({2, 48000, bits});
    AudioChannelConverter converter;
    converter.SetOutputFormat(to);
    const auto block = Interleave(in, sampleBytes);
    // The count goes in as the size of the input and comes back as that of the output: the 200
    // frames stay, with 2 channels in place of 6.
    uint32_t bytes = uint32_t(block.size());
    const uint8_t* out = converter.Process(&from, block.data(), bytes);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(bytes, 200u * 2 * sampleBytes);
    for (int32_t i = 0; i < 200; ++i) {
      // Each side is a plain sum without weights: its own front channel, the channels 2 and 3 that
      // both sides share, and one of the last two.
      const int32_t left = in[0][i] + in[2][i] + in[3][i] + in[4][i];
      const int32_t right = in[1][i] + in[2][i] + in[3][i] + in[5][i];
      ASSERT_EQ(SampleAt(out, sampleBytes, 2, i, 0), left) << bits << " " << i;
      ASSERT_EQ(SampleAt(out, sampleBytes, 2, i, 1), right) << bits << " " << i;
    }
  }
}

// The single channel goes unchanged, not halved, to the channels 0 and 1, and the other four stay
// silent.
TEST(AudioChannelConverter, MonoSpreadsToTheFirstTwoChannels) {
  const WaveFormat mono = AudioPropsToWaveFormat({1, 48000, 16});
  AudioChannelConverter converter;
  converter.SetOutputFormat(AudioPropsToWaveFormat({6, 48000, 16}));
  const auto block = Interleave({{100 << 16, -7 << 16, 3 << 16}}, 2);
  uint32_t bytes = uint32_t(block.size());
  const uint8_t* out = converter.Process(&mono, block.data(), bytes);
  ASSERT_EQ(bytes, 3u * 6 * 2);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(SampleAt(out, 2, 6, i, 0), SampleAt(block.data(), 2, 1, i, 0));
    EXPECT_EQ(SampleAt(out, 2, 6, i, 1), SampleAt(block.data(), 2, 1, i, 0));
    for (int32_t c = 2; c < 6; ++c) EXPECT_EQ(SampleAt(out, 2, 6, i, c), 0);
  }
}

// The 50 blocks of 1920 frames make 2 s. As 44100 / 48000 is 147 / 160, the 96000 frames should
// give 88200, within 40.
TEST(AudioChannelConverter, ASineFrom48To44kHzKeepsItsPaceWithTheFiltersGain) {
  AudioChannelConverter converter;
  converter.SetOutputFormat(AudioPropsToWaveFormat({2, 44100, 16}));
  constexpr double kAmplitude = 16000;
  int64_t inFrames = 0;
  int64_t outFrames = 0;
  double sumSquares = 0;
  int64_t measured = 0;
  for (int block = 0; block < 50; ++block) {
    std::vector<std::vector<int32_t>> in(2);
    for (int32_t i = 0; i < 1920; ++i, ++inFrames) {
      // The phase follows the running frame count, so the sine goes on unbroken from block to
      // block, and a converter that lost its state between two calls would disturb the measured
      // level.
      const auto value = int32_t(std::lround(kAmplitude * std::sin(2 * M_PI * 1000 * inFrames / 48000.0)));
      in[0].push_back(value << 16);
      in[1].push_back(value << 16);
    }
    const auto bytesIn = Interleave(in, 2);
    uint32_t bytes = uint32_t(bytesIn.size());
    const uint8_t* out = converter.Process(&kStereo16Wave, bytesIn.data(), bytes);
    ASSERT_NE(out, nullptr);
    for (uint32_t i = 0; i < bytes / 4; ++i, ++outFrames) {
      if (outFrames < 4410) continue;  // past the filter's start
      const double sample = SampleAt(out, 2, 2, int32_t(i), 0) / 65536.0;
      sumSquares += sample * sample;
      ++measured;
    }
  }
  EXPECT_NEAR(double(outFrames), inFrames * 147.0 / 160, 40);
  // The mean square of a sine is half its amplitude squared, so the root of twice the mean gives
  // the amplitude back. It has to be 0.98 of the input's, to within a thousandth.
  const double gain = std::sqrt(2 * sumSquares / measured) / kAmplitude;
  EXPECT_NEAR(gain, 0.98, 0.98 * 0.001);
}

TEST(AudioChannelConverter, CountsTwentyBitsAsThreeBytesAndRefusesWhatItCannotConvert) {
  AudioChannelConverter converter;
  // The block align of 6 gives each 20-bit sample 3 bytes, so the 600 bytes are 100 frames and
  // become 400 bytes at 16 bits.
  const WaveFormat twenty{WaveFormat::kPcm, 2, 48000, 48000 * 6, 6, 20, 0};
  const WaveFormat sixteen = kStereo16Wave;
  std::vector<uint8_t> block(100 * 6);
  // Lowest byte first this is 0x7FFFFF, whose upper 16 bits are 0x7FFF, or 32767.
  block[0] = 0xFF, block[1] = 0xFF, block[2] = 0x7F;  // full scale
  std::vector<uint8_t> out(8192);
  uint32_t size = uint32_t(out.size());
  ASSERT_EQ(converter.Convert(twenty, sixteen, block.data(), uint32_t(block.size()), out.data(), size), S_OK);
  EXPECT_EQ(size, 100u * 4);
  EXPECT_EQ(LeftAt(out.data(), 0), 32767);

  // A null output asks for the room needed. For 100 frames the answer is 104, even between equal
  // formats, and one byte less is refused below.
  uint32_t needed = 0;
  EXPECT_EQ(converter.Convert(sixteen, sixteen, block.data(), 400, nullptr, needed), S_OK);
  EXPECT_EQ(needed, 104u * 4);
  size = needed - 1;
  EXPECT_EQ(converter.Convert(sixteen, sixteen, block.data(), 400, out.data(), size), E_OUTOFMEMORY);
  // Refused in turn are 8 bits, a rate of zero, 33 channels and no channels at all.
  for (const WaveFormat& bad : {WaveFormat{1, 2, 48000, 96000, 2, 8, 0}, WaveFormat{1, 2, 0, 0, 4, 16, 0},
                                WaveFormat{1, 33, 48000, 0, 66, 16, 0}, WaveFormat{1, 0, 48000, 0, 0, 16, 0}}) {
    // The size carries the room in and the result out, so it is set anew for each call.
    size = uint32_t(out.size());
    EXPECT_EQ(converter.Convert(bad, sixteen, block.data(), 400, out.data(), size), kErrUnsupportedFormat);
  }
  converter.SetOutputFormat(sixteen);
  uint32_t bytes = 400;
  // Between equal formats Process hands back the caller's own pointer, so the result lasts no
  // longer than the block that was passed in.
  EXPECT_EQ(converter.Process(&sixteen, block.data(), bytes), block.data());
}

// One input

FrameTimeRecord Interval(Time start, Time stop, uint32_t flags = 0) {
  return {.start = start, .stop = stop, .flags = flags};
}

// Holds one input without the table around it. The pointer from the latest read is kept in a
// member, and the tests look through it only after a read that returned S_OK.
class PackerInputTest : public testing::Test {
 protected:
  HRESULT Push(const std::vector<uint8_t>& block, Time start, uint32_t flags = 0, bool restart = false,
               uint32_t limit = 100) {
    return input.PushAudio(InitAudioStreamInfo(kStereo16, block.data(), int32_t(block.size()), start, flags), restart,
                           limit);
  }
  HRESULT Read(const FrameTimeRecord& interval, uint32_t& bytes, uint32_t limit = 0) {
    const uint8_t* data;
    AudioFormatDesc format;
    const HRESULT result = input.ReadInterleaved(interval, data, bytes, format, limit, nullptr);
    last = data;
    return result;
  }

  PackerInput input{u"in"};
  const uint8_t* last = nullptr;
};

TEST_F(PackerInputTest, APushBeyondTheRingWaitsItsLimitAndForcesTheRestIn) {
  // These are 4 s of sound with no reader to make room. The result differs from S_OK, so a caller
  // can tell that the push was forced, and a read from 0 still succeeds afterwards.
  EXPECT_EQ(Push(Ramp(4 * 48000, 0), 0), kPushForced);
  uint32_t bytes = 0;
  ASSERT_EQ(Read(Interval(0, 10 * kMillisecond, kFrameDiscontinuity | kFrameNoWait), bytes), S_OK);
}

TEST_F(PackerInputTest, GapsBeyondTheJitterKeepTheirTimeWithSilenceBefore) {
  // Network timing joins up gaps of up to 50 ms, a file's sound those of up to 16 ms, its muxer's rounding.
  const struct {
    uint32_t flags;
    Time gap;
    bool kept;
  } cases[] = {{kFrameLive, 40 * kMillisecond, false},
               {kFrameLive, 60 * kMillisecond, true},
               {0, 10 * kMillisecond, false},
               {0, 20 * kMillisecond, true},
               {0, 400 * kMillisecond, true}};
  for (const auto& [flags, gap, kept] : cases) {
    // Each case starts from an emptied ring, so the stamps may begin at 0 again.
    input.ResetRing(false);
    ASSERT_EQ(Push(Ramp(480), 0, flags), S_OK);
    // The first block lasts 10 ms, so this stamp is late by exactly the gap.
    ASSERT_EQ(Push(Ramp(480, 1000), 10 * kMillisecond + gap, flags), S_OK);
    uint32_t bytes = 0;
    ASSERT_EQ(Read(Interval(0, 500 * kMillisecond, kFrameDiscontinuity | kFrameNoWait), bytes), S_OK);
    // A kept gap of 20 ms is 960 samples, which puts the second block at 480 + 960 = 1440. A gap
    // that is joined up leaves it at 480, right behind the value 480.
    const int32_t at = kept ? 480 + int32_t(Time100nsToSamples(gap, 48000)) : 480;
    EXPECT_EQ(LeftAt(last, at - 1), kept ? 0 : 480) << flags << " " << gap;
    EXPECT_EQ(LeftAt(last, at), 1000) << flags << " " << gap;
  }
}

TEST_F(PackerInputTest, PushesAreRefusedWhileFlushingAfterTheEndAndInAnotherFormat) {
  const auto block = Ramp(480);
  // True begins a flush, during which a push gets S_FALSE, and false ends it.
  input.ResetRing(true);
  EXPECT_EQ(Push(block, 0), S_FALSE);
  input.ResetRing(false);
  ASSERT_EQ(Push(block, 0), S_OK);

  const AudioFormatDesc mono{1, 48000, 16};
  const auto other = InitAudioStreamInfo(mono, block.data(), int32_t(block.size()), 0, 0);
  EXPECT_EQ(input.PushAudio(other, false, 100), kErrUnsupportedFormat);
  // Setting the format already in use changes nothing and says so with S_FALSE; another one is
  // refused while the ring holds this one.
  EXPECT_EQ(input.SetAudioFormat(kStereo16), S_FALSE);
  EXPECT_EQ(input.SetAudioFormat(mono), kErrUnsupportedFormat);

  input.MarkEnded();
  EXPECT_EQ(Push(block, 0), kErrEndOfFile);
  // A push that restarts the input lifts both bars at once: the end is forgotten and the ring
  // takes on the new format.
  EXPECT_EQ(input.PushAudio(other, true, 100), S_OK);
  EXPECT_EQ(input.RingFormat().channels, 1);
}

TEST_F(PackerInputTest, APartOfASampleIsLeftOut) {
  auto block = Ramp(480);
  // Were the 3 odd bytes kept, the next block would start in the middle of a frame and its samples
  // would be put together from the wrong bytes.
  block.resize(block.size() + 3);
  ASSERT_EQ(Push(block, 0, 0, true), S_OK);
  ASSERT_EQ(Push(Ramp(480, 481), 10 * kMillisecond), S_OK);
  uint32_t bytes = 0;
  ASSERT_EQ(Read(Interval(0, 20 * kMillisecond, kFrameDiscontinuity), bytes), S_OK);
  EXPECT_EQ(LeftAt(last, 480), 481);
}

TEST_F(PackerInputTest, AReadAfterARestartNeedsTheDiscontinuityFlag) {
  ASSERT_EQ(Push(Ramp(4800), 0, 0, true), S_OK);
  uint32_t bytes = 0;
  // The restart left no read position to go on from, so a plain read fails; either flag lets one
  // begin.
  EXPECT_EQ(Read(Interval(0, 40 * kMillisecond), bytes), kErrWrongState);
  EXPECT_EQ(Read(Interval(0, 40 * kMillisecond, kFrameNoWait), bytes), S_OK);
  EXPECT_EQ(Read(Interval(0, 40 * kMillisecond, kFrameDiscontinuity), bytes), S_OK);
  // Intervals have a least length between 99 and 101 units. The second is still under half a
  // sample long, yet it is accepted.
  EXPECT_EQ(Read(Interval(0, 99), bytes), E_INVALIDARG);
  EXPECT_EQ(Read(Interval(0, 101, kFrameNoWait), bytes), S_OK);
}

TEST_F(PackerInputTest, ReadsTakeTheWholeSamplesOfTheirIntervals) {
  ASSERT_EQ(Push(Ramp(48000), 0, 0, true), S_OK);
  uint32_t bytes = 0;
  ASSERT_EQ(Read(Interval(0, 40 * kMillisecond, kFrameDiscontinuity), bytes), S_OK);
  EXPECT_EQ(bytes, 7680u);
  EXPECT_EQ(LeftAt(last, 0), 1);
  // The stop is 2919.98 samples, nearest to 2920, so the read takes 1000 samples from 1920 on.
  ASSERT_EQ(Read(Interval(400000, 400000 + 208330), bytes), S_OK);
  EXPECT_EQ(bytes, 4000u);
  EXPECT_EQ(LeftAt(last, 0), 1921);
  // 1003.2 samples a read: each takes those from the one nearest its start to the one nearest its stop, so that
  // rounding each length alone, up or down, loses or doubles none.
  int64_t samples = 0;
  for (int i = 0; i < 5; ++i) {
    const Time start = TimeOfSamples(2920) + i * 209000;
    ASSERT_EQ(Read(Interval(start, start + 209000, kFrameNoWait), bytes), S_OK);
    // Counted from the first start, the reads end at 1003.2, 2006.4, 3009.6, 4012.8 and 5016, so
    // they take 1003, 1003, 1004, 1003 and 1003 samples. Rounding each length by itself would give
    // 5015 or 5020.
    samples += bytes / 4;
  }
  EXPECT_EQ(samples, 5016);
  // A request 30 ms after the read position seeks; one 5 ms after continues there.
  const Time read = TimeOfSamples(2920 + samples);
  ASSERT_EQ(Read(Interval(read + 30 * kMillisecond, read + 40 * kMillisecond), bytes), S_OK);
  EXPECT_EQ(LeftAt(last, 0), 2920 + samples + 30 * 48 + 1);
  // The last read ended at 40 ms, so this one goes on from there although it asks for 45.
  ASSERT_EQ(Read(Interval(read + 45 * kMillisecond, read + 55 * kMillisecond), bytes), S_OK);
  EXPECT_EQ(LeftAt(last, 0), 2920 + samples + 40 * 48 + 1);
}

TEST_F(PackerInputTest, ReadsThatGoOnBeforeSoundThatStartsLaterGetSilenceUpToIt) {
  // Sound that starts 100 ms after the pictures: reading goes on from where it stopped, not from the first sound.
  ASSERT_EQ(Push(Ramp(4800), 100 * kMillisecond, 0, true), S_OK);
  uint32_t bytes = 0;
  ASSERT_EQ(Read(Interval(0, 40 * kMillisecond, kFrameDiscontinuity), bytes), S_OK);
  EXPECT_EQ(LeftAt(last, 1919), 0);
  ASSERT_EQ(Read(Interval(40 * kMillisecond, 80 * kMillisecond), bytes), S_OK);
  EXPECT_EQ(LeftAt(last, 1919), 0);
  ASSERT_EQ(Read(Interval(80 * kMillisecond, 120 * kMillisecond), bytes), S_OK);
  // The sound starts at 100 ms, 20 ms or 960 samples into this read.
  EXPECT_EQ(LeftAt(last, 959), 0);
  EXPECT_EQ(LeftAt(last, 960), 1);
  ASSERT_EQ(Read(Interval(120 * kMillisecond, 160 * kMillisecond), bytes), S_OK);
  EXPECT_EQ(LeftAt(last, 0), 961);

  // So to the sample where the sound starts a few milliseconds into a read, as little as a sender's stamps may be off.
  ASSERT_EQ(Push(Ramp(4800), 43 * kMillisecond, 0, true), S_OK);
  ASSERT_EQ(Read(Interval(0, 40 * kMillisecond, kFrameDiscontinuity), bytes), S_OK);
  EXPECT_EQ(LeftAt(last, 1919), 0);
  ASSERT_EQ(Read(Interval(40 * kMillisecond, 80 * kMillisecond), bytes), S_OK);
  // From 40 to 43 ms there are 3 * 48 = 144 silent samples.
  EXPECT_EQ(LeftAt(last, 143), 0);
  EXPECT_EQ(LeftAt(last, 144), 1);
}

TEST_F(PackerInputTest, AReadThatSeeksAheadOfTheSoundHeldTakesItsOwnStartOnceTheSoundComes) {
  // The read skips what is held and gives up waiting; the sound that comes next joins on where the held sound ended,
  // less than the tolerance of a seek before the read's start, and the read asked again starts there to the sample.
  for (const int32_t ahead : {384, 128}) {
    input.ResetRing(false);
    ASSERT_EQ(Push(Ramp(1920), 0, 0, true), S_OK);
    uint32_t bytes = 0;
    ASSERT_EQ(Read(Interval(0, 20 * kMillisecond, kFrameDiscontinuity), bytes), S_OK);
    const Time start = TimeOfSamples(1920 + ahead);
    const FrameTimeRecord interval = Interval(start, start + 20 * kMillisecond);
    // The interval reaches past the 1920 samples held. It is asked again below without a flag, so
    // a timeout does not call for a discontinuity.
    ASSERT_EQ(Read(interval, bytes, 1), kErrTimeout) << ahead;
    ASSERT_EQ(Push(Ramp(1920, 1921), 40 * kMillisecond), S_OK);
    ASSERT_EQ(Read(interval, bytes, 1), S_OK) << ahead;
    EXPECT_EQ(LeftAt(last, 0), 1921 + ahead) << ahead;
    // Reading goes on from there.
    ASSERT_EQ(Read(Interval(start + 20 * kMillisecond, start + 30 * kMillisecond), bytes, 1), S_OK) << ahead;
    EXPECT_EQ(LeftAt(last, 0), 1921 + ahead + 960) << ahead;
  }
}

// The read wants 1 s, has 1 ms of sound and no time limit, so nothing but the flush can end it. It
// must notice a flush that is already over by the time it wakes.
TEST_F(PackerInputTest, AWaitingReadEndsWhenAFlushBeginsAndEndsAtOnce) {
  ASSERT_EQ(Push(Ramp(48), 0), S_OK);
  auto read = std::async([&] {
    uint32_t bytes = 0;
    return Read(Interval(0, kSecond, kFrameDiscontinuity | kFrameNoWait), bytes, kNoTimeLimit);
  });
  // The read may not have begun to wait when a flush comes, and then rightly waits on; so flush until it has ended,
  // and give up only long after a flush should have reached it.
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  do {
    input.ResetRing(true);
    input.ResetRing(false);
  } while (read.wait_for(1ms) == std::future_status::timeout && std::chrono::steady_clock::now() < giveUp);
  ASSERT_EQ(read.wait_for(0ms), std::future_status::ready) << "no flush broke off the waiting read";
  EXPECT_EQ(read.get(), E_ABORT);
}

// The table and the mixer

TEST(ChannelGroupingWord, MarksEachInputsLastChannel) {
  // Bit n stands for channel n of the mix: inputs of 6 and 2 channels end at 5 and 7. A last
  // channel past bit 31 has no place, so 30 and 4 leave bit 29 alone.
  const std::pair<std::vector<int32_t>, uint32_t> cases[] = {
      {{2, 2}, 0b1010}, {{1, 1, 1}, 0b100}, {{6, 2}, 0b1010'0000}, {{30, 4}, 1u << 29}, {{}, 0}};
  for (const auto& [channels, word] : cases) EXPECT_EQ(ChannelGroupingWord(channels), word) << channels.size();
}

// Holds the table of inputs. The mix helper reads the first 10 ms, 480 frames at 48 kHz, with the
// discontinuity flag that freshly restarted inputs need.
class PackerInputsTest : public testing::Test {
 protected:
  // Returns nothing because the ASSERT macros leave the function with a plain return. The format
  // is set first, as that enters the name in the table where the lookup then finds it.
  void Push(std::u16string_view name, const AudioFormatDesc& format, const std::vector<uint8_t>& block) {
    ASSERT_EQ(inputs.SetInputAudioFormat(name, &format), S_OK);
    ASSERT_EQ(inputs.GetInput(name, false)
                  ->PushAudio(InitAudioStreamInfo(format, block.data(), int32_t(block.size()), 0, 0), true, 100),
              S_OK);
  }
  HRESULT Mix(AudioFormatDesc& format, uint32_t& bytes, uint32_t limit = 0) {
    return inputs.ReadMixedAudio(Interval(0, 10 * kMillisecond, kFrameDiscontinuity), mixed, bytes, format, limit,
                                 nullptr);
  }

  PackerInputs inputs;
  const uint8_t* mixed = nullptr;
};

TEST_F(PackerInputsTest, InputsOfOtherDepthsAreConvertedBeforeTheyAreLaidSideBySide) {
  AudioFormatDesc format;
  uint32_t bytes = 0;
  EXPECT_EQ(Mix(format, bytes), kErrNoAudioInput);

  Push(u"main", kStereo16, Ramp(480, 100));
  // The value has bits below the upper 16, so it would come out changed if the mix took the depth
  // of the first input.
  std::vector<std::vector<int32_t>> extra(2, std::vector<int32_t>(480, 0x12345600));
  Push(u"extra", {2, 48000, 32}, Interleave(extra, 4));
  ASSERT_EQ(Mix(format, bytes), S_OK);
  EXPECT_EQ(format.channels, 4);
  EXPECT_EQ(format.bitsPerSample, 32);
  EXPECT_EQ(format.trackMask, 0b1010u);
  ASSERT_EQ(bytes, 480u * 4 * 4);
  for (int32_t i = 0; i < 480; ++i) {
    // The 16-bit values are widened by 16 bits: 100 becomes 100 * 65536.
    ASSERT_EQ(SampleAt(mixed, 4, 4, i, 0), (100 + i) * 65536);
    ASSERT_EQ(SampleAt(mixed, 4, 4, i, 1), -(100 + i) * 65536);
    ASSERT_EQ(SampleAt(mixed, 4, 4, i, 3), 0x12345600);
  }
}

TEST_F(PackerInputsTest, ALaterInputWithoutAudioIsSilenceAndTheFirstFailsTheMix) {
  Push(u"main", kStereo16, Ramp(480, 100));
  ASSERT_EQ(inputs.SetInputAudioFormat(u"EXTRA", &kStereo16), S_OK);
  // Names are found whatever their case, and the input keeps the spelling it was entered with.
  EXPECT_EQ(inputs.GetInput(u"extra", false)->Name(), u"EXTRA");
  AudioFormatDesc format;
  uint32_t bytes = 0;
  ASSERT_EQ(Mix(format, bytes, 1), S_OK);
  ASSERT_EQ(bytes, 480u * 4 * 2);
  EXPECT_EQ(SampleAt(mixed, 2, 4, 479, 0), 579 << 16);
  EXPECT_EQ(SampleAt(mixed, 2, 4, 479, 2), 0);

  // A null format removes the input. Those left have no audio, so whichever is now first makes the
  // mix time out.
  ASSERT_EQ(inputs.SetInputAudioFormat(u"main", nullptr), S_OK);
  ASSERT_EQ(inputs.SetInputAudioFormat(u"other", &kStereo16), S_OK);
  EXPECT_EQ(Mix(format, bytes, 1), kErrTimeout);
  EXPECT_EQ(inputs.ResetInputs(u"main", false), kErrFileNotFound);
  EXPECT_EQ(inputs.MarkInputEnded(u"main"), kErrFileNotFound);
}

TEST_F(PackerInputsTest, ALaterInputThatRestartsAfterTheFirstMixIsTakenAtTheIntervalsTime) {
  Push(u"main", kStereo16, Ramp(1440, 100));
  ASSERT_EQ(inputs.SetInputAudioFormat(u"extra", &kStereo16), S_OK);
  AudioFormatDesc format;
  uint32_t bytes = 0;
  ASSERT_EQ(Mix(format, bytes, 1), S_OK);
  EXPECT_EQ(SampleAt(mixed, 2, 4, 0, 2), 0);

  // The extra input's restart comes after the mix that began the position; the next ones carry no flag.
  const auto late = Ramp(1440, 5000);
  ASSERT_EQ(inputs.GetInput(u"extra", false)
                ->PushAudio(InitAudioStreamInfo(kStereo16, late.data(), int32_t(late.size()), 0, 0), true, 100),
            S_OK);
  for (const int32_t first : {480, 960}) {
    format = {};
    // Read by itself, the extra input would refuse an unflagged read after its restart. In the mix
    // it joins at the interval's start, so its first 480 samples are passed over and the first
    // value is 5480.
    ASSERT_EQ(inputs.ReadMixedAudio(Interval(TimeOfSamples(first), TimeOfSamples(first + 480)), mixed, bytes, format,
                                    100, nullptr),
              S_OK);
    ASSERT_EQ(bytes, 480u * 4 * 2);
    EXPECT_EQ(SampleAt(mixed, 2, 4, 0, 0), (100 + first) << 16);
    EXPECT_EQ(SampleAt(mixed, 2, 4, 0, 2), (5000 + first) << 16) << first;
    EXPECT_EQ(SampleAt(mixed, 2, 4, 479, 3), -(5000 + first + 479) * 65536) << first;
  }
}

TEST_F(PackerInputsTest, ASingleInputIsConvertedToTheFormatAskedFor) {
  Push(u"main", kStereo16, Ramp(4800, 100));
  // The zeros leave the channels and the depth to the input; the rate alone is asked for.
  AudioFormatDesc format{0, 44100, 0};
  uint32_t bytes = 0;
  ASSERT_EQ(Mix(format, bytes), S_OK);
  EXPECT_EQ(format.sampleRate, 44100);
  EXPECT_EQ(format.channels, 2);
  EXPECT_NE(mixed, nullptr);
  EXPECT_GT(bytes, 0u);
}

TEST_F(PackerInputsTest, OnlyTheFirstThirtyTwoChannelsAreMixed) {
  const AudioFormatDesc wide{20, 48000, 16};
  std::vector<uint8_t> block(480 * 40);
  Push(u"a", wide, block);
  // Together the inputs have 40 channels, so the second gives its first 12. Its last channel would
  // be bit 39, which leaves bit 19 as the only mark.
  Push(u"b", wide, block);
  AudioFormatDesc format;
  uint32_t bytes = 0;
  ASSERT_EQ(Mix(format, bytes), S_OK);
  EXPECT_EQ(format.channels, 32);
  EXPECT_EQ(bytes, 480u * 32 * 2);
  EXPECT_EQ(format.trackMask, 1u << 19);
}

}  // namespace
}  // namespace drevo
