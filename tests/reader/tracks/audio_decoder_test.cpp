/*
 * Cuts the sound of generated clips into blocks as long as one video frame at 30000/1001 per
 * second and compares the joined blocks with what ffmpeg decodes from the same clip. For each
 * block, packets pass through the track's decoder into its buffer, the samples for the block's
 * time are taken out and interleaved, and the track is then synced to the block's end. Other tests
 * store a made-up frame directly, whose counting samples tell by value where each one ended up.
 * Times count in units of 100 ns.
 */
#include "reader/tracks/audio_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "media/audio/audio_calc.h"
#include "props/props.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/demuxed.h"

namespace drevo::test {
namespace {

constexpr int kNtscFrames = 30;

// Rounds from the index each time instead of adding up a rounded length, so no error builds up:
// frame 1 starts at 333667, frame 3 at exactly 1001000.
Time NtscFrameStart(int index) { return std::llround(index * 1001.0 * kSecond / 30000); }

/// The blocks of the clip's frames, joined, as the reader cuts them.
Bytes ReadInBlocks(const Path& clip, int32_t bits) {
  const DemuxedStream stream = Demux(clip, AVMEDIA_TYPE_AUDIO);
  const ComPtr<MAudioDecoder> track = MAudioDecoder::Create();
  EXPECT_EQ(track->Open(stream.source, stream.index, nullptr, 0), S_OK);

  Bytes joined;
  MAudioCalc calc;
  auto packet = stream.packets.begin();
  for (int index = 0; index < kNtscFrames; ++index) {
    const FrameTimeRecord time = {NtscFrameStart(index), NtscFrameStart(index + 1)};
    // Feeds one packet at a time until the buffer reaches a millisecond past the block's end; the
    // iterator lives outside the outer loop, so the next block goes on with the next packet.
    for (; packet != stream.packets.end() && track->GetBufferedEndTime() < time.stop + kMillisecond; ++packet) {
      for (const auto& frame : Feed(*track->GetDecoder(), {packet, 1})) {
        EXPECT_EQ(track->StoreDecodedAudio(*frame), S_OK);
      }
    }
    const BufferedAudio audio = track->TakeBufferedAudio(time).value();
    // A block lasts 1601.6 samples at 48 kHz, so the counts vary between 1601 and 1602.
    const auto samples = static_cast<int32_t>(calc.AudioBlockSamples(audio.format, time));
    EXPECT_TRUE(samples == 1601 || samples == 1602) << samples;

    const AudioFormatDesc block = {audio.format.channels, audio.format.sampleRate, bits};
    const size_t offset = joined.size();
    joined.resize(offset + AudioSamplesToBytes(block, samples));
    InterleavePlanarAudio(audio.format, audio.planes, samples, &joined[offset], block);
    // Gets the same count that was just copied, so that the rounding neither drops nor repeats a
    // sample where two blocks join.
    track->SyncToTime(time.stop, samples);
  }
  return joined;
}

Path SoundClip(const std::string& name, const std::string& codec, int channels = 2) {
  return MakeClip({.name = name,
                   .options = "-c:a " + codec,
                   .frames = kNtscFrames,
                   .width = 0,
                   .rate = "30000/1001",
                   .audioChannels = channels});
}

TEST(AudioDecoder, BlocksJoinToWhatFFmpegDecodes) {
  const std::tuple<Path, int32_t, const char*> cases[] = {
      {SoundClip("a.wav", "pcm_s16le"), 16, "s16le"},
      {SoundClip("a.wav", "pcm_u8"), 16, "s16le"},
      {SoundClip("a.nut", "pcm_s16le_planar", 16), 16, "s16le"},
      {SoundClip("a.wav", "pcm_s24le"), 32, "s32le"},
      {SoundClip("a.wav", "pcm_f32le"), kFloatSamples, "f32le"},
      {SoundClip("a.wav", "pcm_f64le"), kFloatSamples, "f32le"},
      {SoundClip("a.ac3", "ac3", 6), kFloatSamples, "f32le"},
  };
  for (const auto& [clip, bits, format] : cases) {
    const Bytes blocks = ReadInBlocks(clip, bits);
    Bytes expected = DecodeAudioWithFfmpeg(clip, format);
    // The decoded stream can be longer than the 30 blocks, as a codec with frames of fixed length
    // need not end with them; only the common length is compared.
    expected.resize(blocks.size());
    EXPECT_TRUE(blocks == expected) << clip;
  }
}

TEST(AudioDecoder, TwentyFourBitsComeBackWithinOneStep) {
  const Path clip = SoundClip("a.wav", "pcm_s24le");
  const Bytes blocks = ReadInBlocks(clip, 24);
  const Bytes expected = DecodeAudioWithFfmpeg(clip, "s24le");
  // Keeps the loop below from reading past the end of the expected bytes.
  ASSERT_LE(blocks.size(), expected.size());
  // Little-endian, with the sign taken from the top byte: FF FF FF gives -1, not 16777215.
  const auto value = [](const uint8_t* at) { return at[0] | at[1] << 8 | static_cast<int8_t>(at[2]) << 16; };
  for (size_t i = 0; i < blocks.size(); i += 3) ASSERT_NEAR(value(&blocks[i]), value(&expected[i]), 1);
}

/// 10 ms of mono that counts from 1, at one second.
ComPtr<MFrameFFM> Ramp() {
  const ComPtr<MFrameFFM> frame = MFrameFFM::Create();
  AVFrame& av = frame->Av();
  av.format = AV_SAMPLE_FMT_S16;
  av.sample_rate = 48000;
  av.nb_samples = 480;
  av.pts = kSecond;
  av_channel_layout_default(&av.ch_layout, 1);
  // Allocates by the format, sample count and channel layout, which therefore have to be set
  // before.
  av_frame_get_buffer(&av, 0);
  auto* samples = reinterpret_cast<int16_t*>(av.data[0]);
  std::iota(samples, samples + av.nb_samples, 1);
  return frame;
}

TEST(AudioDecoder, AlignsTheBufferWithTheRequestAndPadsIt) {
  struct Case {
    // How far the request starts after the buffered sound; below zero, it starts before it.
    Time late;
    // The value due at index 0 if the ramp ran on in both directions, so -95 stands for 96 samples
    // of silence before the 1.
    int firstValue, samples;
    bool moves;
  };
  // At 48 samples per millisecond, a request 2 ms late drops 96 samples: the first value is 97 and
  // 384 remain. A shift of 0.01 ms is less than one sample and changes nothing, while one of 30 s
  // keeps all 480 samples and only moves their start time to the request.
  const Case cases[] = {
      {kMillisecond / 100, 1, 480, false}, {kMillisecond / 2, 25, 456, true}, {2 * kMillisecond, 97, 384, true},
      {-2 * kMillisecond, -95, 576, true}, {20 * kMillisecond, 481, 0, true}, {30 * kSecond, 1, 480, true},
      {-30 * kSecond, 1, 480, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late);
    const ComPtr<MAudioDecoder> track = MAudioDecoder::Create();
    const FrameTimeRecord request = {kSecond + c.late, kSecond + c.late + 20 * kMillisecond};
    EXPECT_FALSE(track->TakeBufferedAudio(request));
    ASSERT_EQ(track->StoreDecodedAudio(*Ramp()), S_OK);

    const BufferedAudio audio = track->TakeBufferedAudio(request).value();
    EXPECT_EQ(audio.samples, c.samples);
    EXPECT_EQ(track->GetBufferStartTime(), c.moves ? request.start : kSecond);
    // Reads 21 ms, one more than requested and well beyond the reported sample count, so the
    // silence has to reach past both.
    for (int i = 0; i < 21 * 48; ++i) {
      const int value = c.firstValue + i;
      ASSERT_EQ(reinterpret_cast<const int16_t*>(audio.planes[0])[i], value >= 1 && value <= 480 ? value : 0) << i;
    }
  }
}

TEST(AudioDecoder, RefusesSamplesThatItCannotHold) {
  const ComPtr<MAudioDecoder> track = MAudioDecoder::Create();
  EXPECT_EQ(track->StoreDecodedAudio(*MFrameFFM::Create()), E_INVALIDARG);
  const ComPtr<MFrameFFM> frame = Ramp();
  // Changes only the label; the data stays 16-bit, so the format alone has to cause the refusal.
  frame->Av().format = AV_SAMPLE_FMT_U8P;
  EXPECT_EQ(track->StoreDecodedAudio(*frame), E_INVALIDARG);
  EXPECT_EQ(track->Buffer().GetSampleCount(), 0);
}

TEST(AudioDecoder, TheTimeOffsetComesFromTheTracksOptionAndMovesWhatIsBuffered) {
  const DemuxedStream stream = Demux(SoundClip("a.wav", "pcm_s16le"), AVMEDIA_TYPE_AUDIO);
  const XMLNodePtr options = CreateNode(u"options");
  Set(options, u"time_offset.audio", 0.25);
  // The numbered option wins for track 1, while track 0 has none of its own and falls back to the
  // general 0.25 s.
  Set(options, u"time_offset.audio.1", -0.1);

  const ComPtr<MAudioDecoder> track = MAudioDecoder::Create();
  ASSERT_EQ(track->Open(stream.source, stream.index, options, 0), S_OK);
  EXPECT_EQ(track->GetTimeOffset(), 2'500'000);
  ASSERT_EQ(track->Open(stream.source, stream.index, options, 1), S_OK);
  EXPECT_EQ(track->GetTimeOffset(), -1'000'000);

  track->StoreDecodedAudio(*Ramp());
  track->GetDecoder()->SetUserValue(7);
  // The offset goes from -1000000 to 4000000, and this difference of 5000000 is added to the
  // decoder's user value of 7.
  EXPECT_EQ(track->SetTimeOffset(4'000'000), 5'000'007);
  EXPECT_EQ(track->GetDecoder()->GetUserValue(), 5'000'007);
  // The ramp ended at 10100000 and moves by the same difference.
  EXPECT_EQ(track->GetBufferedEndTime(), 15'100'000);
}

}  // namespace
}  // namespace drevo::test
