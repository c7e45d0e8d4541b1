// Each frame carries its own audio, and played in order the blocks join without a lost sample.

#include <cstring>
#include <set>

#include "reader/engine/engine_fixture.h"

namespace drevo::test {
namespace {

using Samples = std::vector<int16_t>;

// The bytes are copied unchanged, so samples must be in the machine's byte order, and their number
// must be even because the copy covers all of them.
Samples AsSamples(const Bytes& bytes) {
  Samples samples(bytes.size() / 2);
  std::ranges::copy(bytes, reinterpret_cast<uint8_t*>(samples.data()));
  return samples;
}

/// The audio of a frame in 16 bits.
Samples SamplesOf(const Delivery& delivery) {
  const FrameInfo info = InfoOf(*delivery.frame);
  if (info.audioFormat.bitsPerSample != kFloatSamples) return AsSamples(AudioOf(*delivery.frame));
  Samples samples;
  for (uint32_t offset = 0; offset < info.audioBytes; offset += sizeof(float)) {
    float sample;
    // Copied rather than read through a cast pointer, since the audio need not be aligned for a
    // float.
    std::memcpy(&sample, info.audio + offset, sizeof sample);
    // Full scale is 32768, so 0.5 becomes 16384, comparable with what ffmpeg decodes to 16 bits.
    samples.push_back(static_cast<int16_t>(std::lrint(sample * 32768)));
  }
  return samples;
}

Samples Joined(const std::vector<Delivery>& frames) {
  Samples joined;
  for (const Delivery& frame : frames) std::ranges::copy(SamplesOf(frame), std::back_inserter(joined));
  return joined;
}

Samples Channel(const Samples& interleaved, size_t channel, size_t channels) {
  Samples samples;
  // Steps over whole groups of interleaved values: channel 4 of 5 takes the values 4, 9, 14 and so
  // on.
  for (size_t i = channel; i < interleaved.size(); i += channels) samples.push_back(interleaved[i]);
  return samples;
}

/// How far from `expected` the block lies in `whole`, in values; nothing when it is not within 200.
std::optional<ptrdiff_t> OffsetOf(const Samples& block, const Samples& whole, ptrdiff_t expected) {
  // Starts up to 200 values early, so that a block lying too early is found as well, with a
  // negative offset. The first match counts, so a silent or repeating block may match before its
  // true place.
  const auto from = whole.begin() + std::max<ptrdiff_t>(expected - 200, 0);
  const auto found = std::search(from, whole.end(), block.begin(), block.end());
  const ptrdiff_t offset = found - whole.begin() - expected;
  return found != whole.end() && offset <= 200 ? std::optional(offset) : std::nullopt;
}

TEST(Audio, BlocksJoinBitForBit) {
  // Sizes are samples per channel at 48000 Hz. A frame at 30000/1001 per second lasts 1601.6
  // samples, so blocks alternate between 1601 and 1602; at 240 per second it is 200, give or take
  // one; sound alone comes in blocks of 20 ms, or 960.
  const struct {
    ClipRecipe recipe;
    std::set<size_t> blockSizes;
  } cases[] = {
      {{"ntsc.mov", "-c:v mpeg2video -bf 2 -c:a pcm_s16le", 60, 64, 48, "30000/1001", 0, 2}, {1601, 1602}},
      {{"fast.mov", "-c:v mjpeg -c:a pcm_s16le", 120, 64, 48, "240", 0, 2}, {199, 200, 201}},
      {{"sound.wav", "", 26, 0, 0, "25", 0, 2}, {960}},
  };
  for (const auto& [recipe, blockSizes] : cases) {
    SCOPED_TRACE(recipe.name);
    const Path clip = MakeClip(recipe);
    const Samples whole = AsSamples(DecodeAudioWithFfmpeg(clip));
    const OpenEngine reader(clip);
    const std::vector<Delivery> frames = reader.PlayOut();
    const Samples joined = Joined(frames);
    ASSERT_NEAR(joined.size(), whole.size(), 2);
    // The total may differ by one stereo pair, so the last pair is left out, which also keeps the
    // comparison within the reference.
    EXPECT_TRUE(std::equal(joined.begin(), joined.end() - 2, whole.begin()));
    for (const Delivery& frame : frames) EXPECT_TRUE(blockSizes.contains(SamplesOf(frame).size() / 2));

    // The jumps go backwards, forwards and to a neighbour, and each block must lie where its start
    // time says.
    for (const int index : {37, 5, 24, 25, 0, 12}) {
      const Delivery delivery = reader.At(index);
      const ptrdiff_t expected = 2 * (delivery.Record().start * 48000 / kSecond);
      // The limit is 48 stereo pairs, or 1 ms. A block that is not found counts as 999 and fails.
      EXPECT_LE(std::abs(OffsetOf(SamplesOf(delivery), whole, expected).value_or(999)), 2 * 48) << index;
    }
  }
}

TEST(Audio, SignalledPrimingIsNotCutTwice) {
  // Noise substitution is turned off because each decoder makes that noise for itself, so the
  // samples could not be compared.
  const Path clip = MakeClip({.name = "primed.mp4", .options = "-c:a aac -aac_pns 0", .audioChannels = 2});
  const Samples whole = AsSamples(DecodeAudioWithFfmpeg(clip));
  const OpenEngine reader(clip);
  for (int pass = 0; pass < 2; ++pass) {
    // The first request goes to the start, and on the second pass it comes back from the end;
    // PlayOut then delivers the frames after it.
    std::vector<Delivery> frames = {reader.At(0)};
    std::ranges::move(reader.PlayOut(), std::back_inserter(frames));
    const Samples joined = Joined(frames);
    // Exactly one second of stereo: priming left in would shift the samples, and priming cut twice
    // would lose some.
    ASSERT_EQ(joined.size(), 2 * 48000u);
    // Rounding to 16 bits may differ by one step between the engine and ffmpeg.
    EXPECT_TRUE(
        std::equal(joined.begin(), joined.end(), whole.begin(), [](int a, int b) { return std::abs(a - b) <= 1; }))
        << "pass " << pass;
  }
}

TEST(Audio, MonoStreamsAndAShorterExternalFileKeepAllTheirSamples) {
  const Path clip = MakeClip({.name = "mono.mov", .options = "-c:a pcm_s16le", .audioChannels = 1, .audioTracks = 3});
  const Path extra = MakeClip({.name = "extra.wav", .frames = 10, .width = 0, .audioChannels = 2});
  const OpenEngine reader(clip, u"external_audio='" + extra.u16string() + u"' external_audio_offset=0.25");
  const std::vector<Delivery> frames = reader.PlayOut();
  for (const Delivery& frame : frames) {
    const AudioFormatDesc format = InfoOf(*frame.frame).audioFormat;
    // Three mono tracks and the stereo external file.
    ASSERT_EQ(format.channels, 5);
    ASSERT_EQ(format.trackMask, 0b10100u);
  }

  const Samples joined = Joined(frames);
  for (int track = 0; track < 3; ++track) {
    EXPECT_EQ(Channel(joined, track, 5), AsSamples(DecodeAudioWithFfmpeg(clip, "s16le", track))) << track;
  }
  // The offset of 0.25 s is 12000 samples of silence. The second channel of the external file
  // follows, and silence again up to the full second, as that file is the shorter one.
  Samples expected(12000);
  std::ranges::copy(Channel(AsSamples(DecodeAudioWithFfmpeg(extra)), 1, 2), std::back_inserter(expected));
  expected.resize(48000);
  EXPECT_EQ(Channel(joined, 4, 5), expected);

  // A jump has to give the same samples as playing through. At 25 frames a second, frame 6 spans
  // 0.24 to 0.28 s and so contains the point where the external file sets in.
  for (const int index : {8, 22, 6}) EXPECT_EQ(SamplesOf(reader.At(index)), SamplesOf(frames[index])) << index;
}

TEST(Audio, ATimeOffsetMovesOnlyItsOwnTrack) {
  const Path clip = MakeClip({.name = "two.mov", .options = "-c:a pcm_s16le", .audioChannels = 2, .audioTracks = 2});
  const OpenEngine reader(clip);
  const Samples earlier = SamplesOf(reader.At(10)), later = SamplesOf(reader.At(15));
  reader.At(0);
  reader.engine->SetOption(u"time_offset.audio.1", u"0.2");
  // A delay of 0.2 s is five frames, so frame 15 now carries on the second track what frame 10
  // had, while the first track is unchanged. Channels 0 and 2 are the first of each stereo track.
  const Samples moved = SamplesOf(reader.At(15));
  EXPECT_EQ(Channel(moved, 0, 4), Channel(later, 0, 4));
  EXPECT_EQ(Channel(moved, 2, 4), Channel(earlier, 2, 4));
}

TEST(Audio, AMusicFilePlaysInFullDespiteItsCoverAndBackwardsToo) {
  const Path sound = MakeClip({.name = "song.wav", .frames = 30, .width = 0, .audioChannels = 2});
  const Path cover = MakeClip({.name = "cover.png", .frames = 1});
  // The cover becomes a video stream of a single picture, which must not limit the length of the
  // sound.
  const Path song =
      MakeWithFfmpeg("song.mp3", "-i " + Quote(sound) + " -i " + Quote(cover) + " -map 0 -map 1 -c:v copy");
  const size_t total = DecodeAudioWithFfmpeg(song).size() / 2;

  const std::vector<Delivery> forwards = OpenEngine(song).PlayOut();
  EXPECT_EQ(Joined(forwards).size(), total);
  EXPECT_EQ(Joined(OpenEngine(song, u"reverse=true").PlayOut(kReverse)).size(), total);
  // A time an hour in, far past the end, is answered with the last block.
  EXPECT_EQ(OpenEngine(song).AtTime(3600 * kSecond).Record().stop, forwards.back().Record().stop);
}

TEST(Audio, AnMp3PlaysBackwardsFromBeyondItsEndToItsStartWithEveryBlockOnce) {
  const Path mp3 =
      MakeWithFfmpeg("pink.mp3", "-f lavfi -i anoisesrc=c=pink:r=44100:d=3.3:seed=7 -ac 2 -c:a libmp3lame");
  const OpenEngine reader(mp3);
  const std::vector<Delivery> forwards = reader.PlayOut();
  // Far beyond the end, as a host asks for the end; and then back to the start.
  std::vector<Delivery> backwards = {reader.At(10'000'000, kReverse)};
  // PlayOut goes on from the block just delivered. Equal counts and matching start times then show
  // that no block was repeated or skipped.
  for (const Delivery& frame : reader.PlayOut(kReverse)) backwards.push_back(frame);
  ASSERT_EQ(backwards.size(), forwards.size());
  for (size_t i = 0; i < forwards.size(); ++i) {
    const Delivery& back = backwards[forwards.size() - 1 - i];
    ASSERT_EQ(back.Record().start, forwards[i].Record().start) << i;
    Samples turned = SamplesOf(back);
    // Undoes the reversal by swapping stereo pairs from both ends towards the middle, keeping left
    // and right in order. With six values, only the pairs at 0 and 4 change places and the middle
    // one stays.
    for (size_t k = 0; k + 2 <= turned.size() / 2; k += 2) {
      std::swap(turned[k], turned[turned.size() - 2 - k]);
      std::swap(turned[k + 1], turned[turned.size() - 1 - k]);
    }
    ASSERT_EQ(turned, SamplesOf(forwards[i])) << i;
  }
  // Played backwards, the block at the start of the file is the last one.
  EXPECT_TRUE(backwards.back().IsLast());
  EXPECT_EQ(reader.At(0).Record().start, 0);
}

TEST(Audio, BlocksHaveTheAskedLengthAndStart) {
  const Path sound = MakeClip({.name = "song.wav", .frames = 30, .width = 0, .audioChannels = 2});
  const Samples whole = AsSamples(DecodeAudioWithFfmpeg(sound));
  const OpenEngine reader(sound, u"audio_only.block_msec=40 audio_only.exact_pos=true");
  // Neither time is a multiple of the 40 ms block, so a reader that snapped to block borders would
  // return another start.
  for (const Time start : {505 * kMillisecond, 510 * kMillisecond}) {
    const Delivery delivery = reader.AtTime(start);
    EXPECT_EQ(delivery.Record().start, start);
    EXPECT_EQ(delivery.Record().stop, start + 40 * kMillisecond);
    // The block must begin at the very sample: 505 ms is pair 24240, or value 48480.
    EXPECT_EQ(OffsetOf(SamplesOf(delivery), whole, 2 * start * 48000 / kSecond), 0);
  }
}

TEST(Audio, AGapInTheStampsOfALocalFileIsFilledWithSilence) {
  // One block of 20 ms left out: the blocks after it keep their stamps, as they do after a position.
  const Path clip = MakeClip({.name = "gap.mkv",
                              .options = "-af \"asetnsamples=960,aselect='not(eq(n,20))'\" -c:a pcm_s16le",
                              .audioChannels = 2});
  Samples filled = AsSamples(DecodeAudioWithFfmpeg(clip));
  // Blocks count from zero, so the gap comes after 20 blocks of 960 stereo pairs, at value 38400,
  // and 1920 zeros stand in for the missing block. What ffmpeg decodes has no such gap, as it
  // simply joins the remaining samples.
  filled.insert(filled.begin() + 2 * 20 * 960, 2 * 960, 0);
  EXPECT_EQ(Joined(OpenEngine(clip).PlayOut()), filled);
  EXPECT_EQ(Joined(OpenEngine(clip, u"audio.force_sync=true").PlayOut()), filled);
}

}  // namespace
}  // namespace drevo::test
