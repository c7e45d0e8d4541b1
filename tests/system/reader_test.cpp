// Pulling frames from the file object's reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "support/clip.h"
#include "support/command.h"
#include "system/host.h"

namespace drevo::test {
namespace {

// Opens short generated clips through Host and checks the frames that come out: their number,
// picture, sound and time code. The expected values are worked out by hand from the clip's recipe
// or taken from ffmpeg and ffprobe run on the same clip. Tests built on the Reader fixture start
// with the lossless clip open and no frame fetched yet. Within a test the position and the options
// set on the host carry over from one call to the next, so the order of the calls is part of what
// is checked.
constexpr int kFrames = 60;

// Raw video and PCM keep every sample, so a test can compare delivered bytes with ffmpeg's own
// decoding without a tolerance. The numbers in the tests below rest on this clip being 160x120 at
// 25 frames a second, with 48 kHz stereo sound.
Path LosslessClip() {
  return MakeClip(
      {.name = "two_tracks.mov",
       .options = "-c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le -timecode 10:00:00:00 -metadata title=Señal",
       .frames = kFrames,
       .audioChannels = 2,
       .audioTracks = 2});
}

// The byte count must be even: the vector has room for size / 2 samples, while memcpy copies all
// the bytes.
std::vector<int16_t> SamplesOf(const Bytes& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  return samples;
}

Bytes AudioOfFrame(int frame, int track) {
  // A frame at 25 fps holds 48000 / 25 = 1920 samples, each of two channels of 2 bytes, so 7680
  // bytes. Frame 20 is therefore bytes 153600 up to 161280 of the decoded track.
  constexpr int kFrameBytes = 1920 * 4;
  const Bytes all = DecodeAudioWithFfmpeg(LosslessClip(), "s16le", track);
  return {all.begin() + frame * kFrameBytes, all.begin() + (frame + 1) * kFrameBytes};
}

/// The sound of the first `count` frames that the file object plays from `seconds` on.
std::vector<Bytes> PlayedSound(const Path& clip, const std::string& options, double seconds, int count) {
  Host host;
  std::vector<Bytes> blocks;
  // A step that fails ends the chain and gives an empty list, which the caller notices by
  // comparing its size with the count it asked for.
  if (host.OpenPlayer(clip, options) != S_OK || host.player->SetPosition(seconds, 0) != S_OK ||
      host.player->Play() != S_OK) {
    return blocks;
  }
  for (const Delivery& frame : host.receiver.Take(count)) blocks.push_back(frame.Audio());
  return blocks;
}

class Reader : public testing::Test {
 protected:
  // ASSERT_EQ in SetUp keeps a test body from running on a host that has no source.
  void SetUp() override { ASSERT_EQ(host.OpenReader(LosslessClip(), "audio_track=0"), S_OK); }
  Host host;
};

TEST(FrameExact, ByIndexAndTimeInAnyOrder) {
  const struct {
    ClipRecipe recipe;
    double rate;
  } cases[] = {
      {{.name = "h264.mp4",
        .options = "-c:v libx264 -g 25 -bf 3",
        .frames = kFrames,
        .rate = "30000/1001",
        .audioChannels = 2},
       30000.0 / 1001},
      {{.name = "mpeg2.ts", .options = "-c:v mpeg2video -g 12 -bf 2", .frames = kFrames, .audioChannels = 2}, 25},
      {{.name = "mjpeg.mkv", .options = "-c:v mjpeg", .frames = kFrames, .rate = "24000/1001"}, 24000.0 / 1001},
  };
  for (const auto& [recipe, rate] : cases) {
    SCOPED_TRACE(recipe.name);
    Host host;
    ASSERT_EQ(host.OpenReader(MakeClip(recipe)), S_OK);
    std::vector<int> order = Range(0, kFrames);
    // The generator has its default seed, so the shuffle does not change from one run to the next
    // and a failure can be repeated.
    std::ranges::shuffle(order, std::minstd_rand());
    const std::string hints[] = {"", "reverse=true", "direct=true"};
    for (const int index : order) {
      // The hint follows index % 3 and the way of asking follows index % 2, so all six pairs of
      // the two occur among the 60 frames.
      const std::string& hint = hints[index % 3];
      // The time asked for is the middle of the frame, away from the rounding at its edges. At 25
      // fps index 2 is asked for at 0.1 s, between its start at 0.08 and its stop at 0.12.
      const Delivery frame = index % 2 ? host.AtIndex(index, hint) : host.AtTime((index + 0.5) / rate, hint);
      ASSERT_EQ(frame.Number(), index) << hint;
      EXPECT_EQ(frame.Record().timecode.frameIndex, index);
      // After a reverse fetch Next goes backwards: index 4 has 4 % 3 = 1, so the frame after it
      // must be 3. Frames whose neighbour would lie outside the clip are left out by the next
      // line.
      const int neighbour = index + (hint == hints[1] ? -1 : 1);
      if (neighbour < 0 || neighbour == kFrames) continue;
      ASSERT_EQ(host.Next(hint).Number(), neighbour) << "after " << index << " " << hint;
    }
  }
}

// At 29.97 frames a second and 44.1 kHz a frame lasts 1471.47 samples, so where a block begins depends on the
// rounding. Whether the frame was reached by play from the start or by a position, it carries the same samples: from
// the one at its start to the one at its stop.
TEST(FrameExact, CarriesTheSameSoundHoweverItWasReached) {
  constexpr int kPlayed = 12;
  // Four frames more than are compared, so the last block checked is not the last of the clip.
  const Path clip = MakeClip({.name = "ntsc_44k.mov",
                              .options = "-c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le",
                              .frames = kPlayed + 4,
                              .width = 32,
                              .height = 32,
                              .rate = "30000/1001",
                              .audioChannels = 1,
                              .sampleRate = 44100});
  // One millisecond past the frame's start, well inside its 33.4 ms, so that rounding cannot pick
  // the frame before. Frame 3 gives 0.1001 + 0.001 = 0.1011 s.
  const auto atFrame = [](int frame) { return frame * 1001 / 30000.0 + 0.001; };
  // The sound of `count` frames from `first` on, by each route from a source opened for it.
  const struct {
    const char* name;
    std::function<std::vector<Bytes>(int first, int count)> sound;
  } routes[] = {
      {"reader",
       [&](int first, int count) {
         Host host;
         std::vector<Bytes> blocks;
         if (host.OpenReader(clip) != S_OK) return blocks;
         // Only the first frame is reached by its index; the others are read on from there, so a
         // join between the two kinds of block would show.
         blocks.push_back(host.AtIndex(first).Audio());
         for (const Delivery& frame : host.ReadOn(count - 1)) blocks.push_back(frame.Audio());
         return blocks;
       }},
      {"player", [&](int first, int count) { return PlayedSound(clip, "", atFrame(first), count); }},
      {"older mode", [&](int first, int count) { return PlayedSound(clip, "stravex=false", atFrame(first), count); }},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    const std::vector<Bytes> played = route.sound(0, kPlayed);
    ASSERT_EQ(played.size(), size_t{kPlayed});
    // The starts are 1, 3, 5, 7 and 9. Runs of three at a step of two overlap, so frames 3, 5, 7
    // and 9 are compared both as the first of a run and as the last.
    for (int first = 1; first + 3 <= kPlayed; first += 2) {
      const std::vector<Bytes> reached = route.sound(first, 3);
      ASSERT_EQ(reached.size(), 3u) << first;
      for (int i = 0; i < 3; ++i) {
        const Bytes& own = played[first + i];
        // Comparing inside EXPECT_TRUE makes a failure report the two sizes instead of thousands
        // of bytes.
        EXPECT_TRUE(reached[i] == own) << "frame " << first + i << ": " << reached[i].size() << " bytes, by play "
                                       << own.size();
      }
    }
  }
}

TEST_F(Reader, TakesAnyNumberForATime) {
  // The rows depend on their order, since a negative time steps on from the frame before by its
  // whole part, and by at least one frame: from 25, -0.5 leads to 26, and from there -3.9 leads to
  // 29. NaN is refused. A time past the end gives the last frame with S_FALSE, as does a step
  // taken when already there.
  const struct {
    double seconds;
    HRESULT result;
    int number;
  } steps[] = {{1, S_OK, 25},        {-0.5, S_OK, 26},  {-3.9, S_OK, 29}, {NAN, E_INVALIDARG, kNoFrameNumber},
               {1e300, S_FALSE, 59}, {-1, S_FALSE, 59}, {0, S_OK, 0},     {-INFINITY, S_OK, 59}};
  for (const auto& [seconds, result, number] : steps) {
    const Delivery frame = host.AtTime(seconds);
    EXPECT_EQ(std::pair(frame.result, frame.Number()), std::pair(result, number)) << seconds;
  }
}

TEST_F(Reader, KeepsItsSourceUntilAnotherHasOpenedAndThenHasNone) {
  host.AtIndex(5);
  // A failed open must leave both the source and the position alone, so the next frame after 5 is
  // still 6 and the old file name is still reported.
  EXPECT_TRUE(Failed(host.OpenReader("/no/such/file.mov")));
  EXPECT_EQ(host.Next().Number(), 6);
  Bstr name;
  EXPECT_EQ(host.reader->GetFileName(name.Put()), S_OK);
  EXPECT_EQ(name.View(), LosslessClip().u16string());

  // The frames of this clip are numbered from 500, so the first number shows which source it came
  // from. It has no sound, so an audio entry still present would be left over from the first clip.
  ASSERT_EQ(host.OpenReader(MakeClip({.name = "other.mov", .options = "-c:v mjpeg", .firstNumber = 500})), S_OK);
  EXPECT_EQ(host.Next().Number(), 500);
  EXPECT_EQ(host.Get("info::audio.0"), std::nullopt) << "of the source before";
  EXPECT_EQ(host.Get("info::video.0::codec"), "mjpeg");

  host.Set("stat::audio_drop", "3");
  host.Set("stat::tc_breaks", "4");
  // Closing a second time must do no harm.
  host.reader->Close();
  host.reader->Close();
  double seconds = 0;
  // The width of 7 is a marker: GetFormat succeeds with nothing open and must leave the caller's
  // record as it was.
  FormatDescriptor format{.video = {.width = 7}};
  EXPECT_EQ(host.Next().result, kErrNothingOpen);
  EXPECT_EQ(host.reader->GetDuration(&seconds), kErrNothingOpen);
  EXPECT_EQ(host.reader->GetFileName(name.Put()), kErrNothingOpen);
  EXPECT_EQ(host.reader->GetFormat(&format), S_OK);
  EXPECT_EQ(format.video.width, 7);
  EXPECT_TRUE(host.Get("stat")->starts_with(" audio_drop='3' reset_counter='2' live='false' breaks='0'"))
      << *host.Get("stat");
}

TEST_F(Reader, DescribesItsSourceAsFfprobeDoes) {
  // An empty stream leaves out -select_streams, which suits the entries that belong to the whole
  // file.
  const auto probe = [](const std::string& stream, const std::string& entry) {
    return Ffprobe(LosslessClip(), (stream.empty() ? "" : "-select_streams " + stream) + " -show_entries " + entry);
  };
  const std::pair<std::string, std::string> values[] = {
      {"info::streams", probe("", "format=nb_streams")},
      {"info::format", probe("", "format=format_name")},
      {"info::size", probe("", "format=size")},
      {"info::metadata.title", "Señal"},
      {"info::start_timecode", probe("v", "stream_tags=timecode")},
      {"info::video.0::width", probe("v", "stream=width")},
      {"info::video.0::r_frame_rate", probe("v", "stream=r_frame_rate")},
      {"info::audio.1::idx", probe("a:1", "stream=index")},
      {"info::audio.1::codec", probe("a:1", "stream=codec_name")},
      {"info::audio_tracks", "2"},
  };
  for (const auto& [name, value] : values) EXPECT_EQ(host.Get(name), value) << name;
  EXPECT_NEAR(host.Duration(), std::stod(probe("", "format=duration")), 1e-6);
  // At 25 fps frame 30 lies one second and five frames after the clip's 10:00:00:00.
  const TimecodeRecord timecode = host.AtIndex(30).Record().timecode;
  EXPECT_EQ(std::tuple(timecode.hours, timecode.seconds, timecode.frames), std::tuple(10u, 1u, 5u));
}

TEST(SourceInformation, PublishesTheTimeCodeOfMpegGroupsInBothModes) {
  // ffmpeg's MPEG-2 carries the time code that it is given in its group headers; the reader counts its frames from it.
  for (const std::string name : {"group_timecode.ts", "group_timecode.mpg", "group_timecode.m2v"}) {
    SCOPED_TRACE(name);
    const Path clip =
        MakeClip({.name = name, .options = "-c:v mpeg2video -g 12 -bf 2 -timecode 10:00:00:00", .frames = 40});
    Host reader;
    ASSERT_EQ(reader.OpenReader(clip), S_OK);
    EXPECT_EQ(reader.Get("info::start_timecode"), "10:00:00:00");
    const TimecodeRecord timecode = reader.AtIndex(30).Record().timecode;
    EXPECT_EQ(std::tuple(timecode.hours, timecode.minutes, timecode.seconds, timecode.frames),
              std::tuple(10u, 0u, 1u, 5u));
    Host player;
    ASSERT_EQ(player.OpenPlayer(clip, "stravex=false"), S_OK);
    EXPECT_EQ(player.Get("info::start_timecode"), "10:00:00:00") << "older mode";
  }
}

TEST(SourceInformation, LeavesOutTheTimesThatFfmpegDoesNotKnow) {
  // A width of 0 makes a clip with sound alone. Together with the still image it covers sources
  // for which ffprobe may have no start or duration.
  const Path clips[] = {MakeClip({.name = "sound.wav", .width = 0, .audioChannels = 2}),
                        MakeClip({.name = "still.png", .frames = 1}), MakeClip({})};
  for (const Path& clip : clips) {
    Host host;
    ASSERT_EQ(host.OpenReader(clip), S_OK) << clip;
    for (const std::string name : {"start_time", "duration"}) {
      const std::string probed = Ffprobe(clip, "-show_entries format=" + name);
      const std::optional<std::string> published = host.Get("info::" + name);
      // A time that ffprobe gives as N/A must be absent from the tree, not published as zero or as
      // text.
      if (probed == "N/A") {
        EXPECT_EQ(published, std::nullopt) << clip << " " << name;
      } else {
        // The assertion has to come before the value is dereferenced below.
        ASSERT_TRUE(published) << clip << " " << name;
        EXPECT_NEAR(std::stod(*published), std::stod(probed), 1e-6) << clip << " " << name;
      }
    }
  }
}

// A PNG image comes premultiplied by its alpha, as the platform takes it; PNG video in a container comes as it is.
TEST(PngPictures, ArePremultipliedOnlyAsImages) {
  const std::string colour =
      "-f lavfi -i color=c=0x40C0F0:s=32x24:r=25 -vf format=rgba,colorchannelmixer=aa=0.5 -frames:v 1 -c:v png";
  const struct {
    Path clip;
    bool premultiplied;
  } cases[] = {{MakeWithFfmpeg("alpha.mov", colour), false},
               {MakeWithFfmpeg("alpha.mkv", colour), false},
               {MakeWithFfmpeg("alpha.png", colour), true}};
  for (const auto& [clip, premultiplied] : cases) {
    Host host;
    ASSERT_EQ(host.OpenReader(clip.string()), S_OK) << clip;
    const Bytes delivered = host.AtIndex(0).Picture();
    const Bytes straight = DecodeVideoWithFfmpeg(clip, "bgra");
    ASSERT_EQ(delivered.size(), straight.size()) << clip;
    // With an alpha of 255 the straight and the premultiplied picture would be equal and the
    // comparison would prove nothing.
    ASSERT_NE(straight[3], 255) << "the picture is not transparent";
    for (size_t i = 0; i < straight.size(); ++i) {
      // In BGRA the alpha is the last of four bytes, so i | 3 finds it from any byte of the pixel:
      // bytes 4 to 7 all lead to 7.
      const int alpha = straight[i | 3];
      // Alpha itself is never scaled. A colour byte of 240 under an alpha of 128 becomes 240 * 128
      // / 255 = 120. The tolerance of 1 allows for another way of rounding; straight pictures must
      // match exactly.
      const int expected = !premultiplied || i % 4 == 3 ? straight[i] : straight[i] * alpha / 255;
      ASSERT_NEAR(delivered[i], expected, premultiplied ? 1 : 0) << clip << " byte " << i;
    }
  }
}

TEST(Programs, AreListedAndCanBeChangedDuringPlay) {
  const auto input = [](int first) {
    return " -i " + Quote(MakeClip({.name = "program.ts", .options = "-c:v mpeg2video", .firstNumber = first}));
  };
  // Each input becomes a program of its own, with numbers from 0 in the first and from 100 in the
  // second, so a frame's number tells its program.
  const Path clip = MakeWithFfmpeg(
      "programs.ts",
      input(0) + input(100) + " -map 0 -map 1 -c copy -program program_num=7:st=0 -program program_num=9:st=1");
  Host host;
  ASSERT_EQ(host.OpenPlayer(clip, "ts_program=0"), S_OK);
  EXPECT_EQ(host.Get("info::ts_programs"), Ffprobe(clip, "-show_entries format=nb_programs"));
  EXPECT_EQ(host.Get("info::ts_program.1::program_num"), "9");

  // The callback must be in place before Play, or frame 2 could pass without the change.
  host.receiver.onFrame = [&](const Delivery& frame) {
    if (frame.Number() == 2) host.playerProps->SetValue(u"ts_program", u"1");
  };
  host.player->Play();
  // The switch made on frame 2 acts from the very next frame and keeps the place in time: 103 is
  // the fourth frame of the second program, where 3 would have come in the first.
  EXPECT_EQ(NumbersOf(host.receiver.Take(5)), (std::vector{0, 1, 2, 103, 104}));
}

TEST_F(Reader, AnotherAudioTrackBeginsWithTheNextFrame) {
  EXPECT_TRUE(host.AtIndex(20).Audio() == AudioOfFrame(20, 0));
  ASSERT_EQ(host.Set("AUDIO_TRACK", "1"), S_OK);
  const Delivery next = host.Next();
  EXPECT_EQ(next.Number(), 21);
  EXPECT_TRUE(next.Audio() == AudioOfFrame(21, 1));

  // 0.4 s is ten frames at 25 fps, so the picture of frame 50 now carries the sound of frame 40.
  ASSERT_EQ(host.Set("time_offset.audio", "0.4"), S_OK);
  EXPECT_TRUE(host.AtIndex(50).Audio() == AudioOfFrame(40, 1));
}

TEST_F(Reader, PictureAndSoundOptionsActOnce) {
  host.Set("", "crop='8,4' mirror=VERT audio_channels='1,0,5' audio_gain='-6.0206;0'");
  const Delivery first = host.AtIndex(10);
  // The same frame is asked for again by its index and then as a repeat. Options applied to an
  // already processed frame would show here: the mirror would undo itself, the crop would cut
  // again and the gain would halve the sound twice.
  for (const Delivery& again : {host.AtIndex(10), host.Next("repeat_last=true"), host.Next("repeat_last=true")}) {
    EXPECT_TRUE(again.Picture() == first.Picture());
    EXPECT_TRUE(again.Audio() == first.Audio());
  }
  const auto filtered = [](const std::string& filters) {
    // The backslash keeps the comma in eq(n,10) from ending the select filter.
    return DecodeVideoWithFfmpeg(LosslessClip(), "uyvy422",
                                 "-frames:v 1 -vf " + Quote("select=eq(n\\,10),format=yuv422p," + filters));
  };
  // Two crop values cut both sides: 160 - 2 * 8 = 144 across and 120 - 2 * 4 = 112 down.
  EXPECT_TRUE(first.Picture() == filtered("crop=144:112:8:4,vflip"));

  const std::vector<int16_t> source = SamplesOf(AudioOfFrame(10, 0)), samples = SamplesOf(first.Audio());
  // Stereo becomes three channels, so every two source samples give three.
  ASSERT_EQ(samples.size(), source.size() / 2 * 3);
  for (size_t i = 0; i < source.size() / 2; ++i) {
    // The list '1,0,5' names the source channel for each output channel. The first output takes
    // channel 1 at -6.0206 dB, which is half, the second takes channel 0 unchanged, and the third
    // is silent because the source has no channel 5.
    ASSERT_NEAR(samples[3 * i], source[2 * i + 1] / 2.0, 1) << i;
    ASSERT_EQ(samples[3 * i + 1], source[2 * i]);
    ASSERT_EQ(samples[3 * i + 2], 0);
  }

  // Options in a hint replace those set on the host for this call, and empty ones cancel them. The
  // three crop values, the first in hexadecimal, cut 16 from each side, 2 from the top and 4 from
  // the bottom: 160 - 32 = 128 and 120 - 6 = 114.
  const Delivery hinted = host.AtIndex(10, "crop='0x10 2 4' mirror=horz audio_channels='' audio_gain=''");
  EXPECT_TRUE(hinted.Picture() == filtered("crop=128:114:16:2,hflip"));
  EXPECT_TRUE(hinted.Audio() == AudioOfFrame(10, 0));
  // A crop larger than the picture cuts nothing, not even the 8,4 set before, while an unknown
  // mirror word leaves the vertical mirror in force.
  EXPECT_TRUE(host.AtIndex(10, "crop=500 mirror=sideways").Picture() == filtered("vflip"));
}

TEST_F(Reader, DeliversTheFormatAskedFor) {
  const Delivery rgb = host.AtIndexAs({.video = {.fourcc = kFourccRGB32}}, 3);
  EXPECT_EQ(std::tuple(rgb.Number(), rgb.Info().videoFormat.fourcc, rgb.Info().videoFormat.width),
            std::tuple(3, kFourccRGB32, 160));

  // 1920 samples of one channel at 24 bits take three bytes each.
  const Delivery pal = host.AtIndexAs({.video = {.formatId = eMVF_PAL}, .audio = {1, 48000, 24}}, 4);
  EXPECT_EQ(std::tuple(pal.Number(), pal.Info().videoFormat.width, pal.Audio().size()), std::tuple(4, 720, 1920u * 3));

  const Delivery sound = host.AtIndexAs({.video = {.formatId = eMVF_Disabled}}, 5);
  EXPECT_EQ(sound.Info().video, nullptr);
  EXPECT_EQ(sound.Record().start, 5 * kSecond / 25);
  EXPECT_TRUE(sound.Audio() == AudioOfFrame(5, 0));

  EXPECT_EQ(host.AtIndexAs({.video = {.fourcc = kFourccNV12}}, 30).result, kErrUnsupportedFormat);
  // The refused request for frame 30 must not move the position, so the frame after 5 comes next.
  EXPECT_EQ(host.Next().Number(), 6) << "nothing was fetched";

  // By default an index counts the source's frames whatever rate is asked for. With the option
  // below it counts frames of the output: index 11 at 50 fps is 0.22 s, which falls in source
  // frame 5.
  EXPECT_EQ(host.AtIndexAs({.video = {.rate = 50}}, 11).Number(), 11);
  host.Set("frame_get_by_index.use_output_fps", "true");
  EXPECT_EQ(host.AtIndexAs({.video = {.rate = 50}}, 11).Number(), 5);
  EXPECT_EQ(host.AtIndexAs({.video = {.formatId = eMVF_HD720_50p}}, 12).Record().timecode.frameIndex, 6);

  host.Set("", "aspect_ratio=21:9 interlace=bottom");
  const VideoFormatDesc relabelled = host.Next().Info().videoFormat;
  EXPECT_EQ(std::tuple(relabelled.aspectX, relabelled.aspectY, relabelled.scan), std::tuple(21, 9, kScanBottomFirst));
}

TEST(Colour, NumbersThatFFmpegCannotNameAreUnspecified) {
  // MPEG-2's sequence display extension says which primaries, transfer and matrix the pictures have, one byte each.
  const Bytes stream = ReadBytes(MakeClip(
      {.name = "colour.m2v", .options = "-c:v mpeg2video -color_primaries bt709 -color_trc bt709 -colorspace bt709"}));
  const uint8_t extension[] = {0, 0, 1, 0xB5};
  auto found = std::ranges::search(stream, extension);
  // The byte after the start code holds the extension's number in its upper four bits, 2 for the
  // display extension, and in its lowest bit whether a colour description follows. The mask 0xF1
  // drops the three video format bits between: 0x2B passes, as 0x2B & 0xF1 = 0x21. The test
  // against the stream's end must precede the read.
  while (!found.empty() && found.end() != stream.end() && (*found.end() & 0xF1) != 0x21) {
    found = std::ranges::search(found.end(), stream.end(), std::begin(extension), std::end(extension));
  }
  ASSERT_FALSE(found.empty()) << "a display extension with a colour description";
  // found.end() is the byte with the number and the flag, so the primaries are one further on; the
  // transfer and then the matrix follow.
  const size_t colour = found.end() - stream.begin() + 1;
  const ScratchDir folder;
  const auto withColour = [&](uint8_t primaries, uint8_t matrix) {
    Bytes changed = stream;
    changed[colour] = primaries;
    changed[colour + 2] = matrix;
    return folder.Write(std::to_string(primaries) + ".m2v", changed);
  };

  Host unnamed, unspecified;
  // Neither 65 nor 200 has a name in FFmpeg, while 2 is the standard's own value for unspecified.
  // Both streams must therefore give the same pictures, as they come and converted to RGB.
  ASSERT_EQ(unnamed.OpenReader(withColour(65, 200), "yuv.convert_jpeg_range=true"), S_OK);
  ASSERT_EQ(unspecified.OpenReader(withColour(2, 2), "yuv.convert_jpeg_range=true"), S_OK);
  for (const FormatDescriptor& format : {FormatDescriptor{}, FormatDescriptor{.video = {.fourcc = kFourccRGB32}}}) {
    const Delivery frame = unnamed.AtIndexAs(format, 2);
    EXPECT_EQ(std::tuple(frame.result, frame.Number()), std::tuple(S_OK, 2));
    EXPECT_TRUE(frame.Picture() == unspecified.AtIndexAs(format, 2).Picture());
  }
}

TEST_F(Reader, RefusesAtOnceWhatNoFormatOrPlayCanBe) {
  // The rows with zeros have a single field filled in, which shows that each field is checked even
  // when the others are left open.
  const AudioFormatDesc sounds[] = {{2, 2'000'000'000, 16}, {1000, 48000, 16}, {-5, 48000, 16},
                                    {2, 48000, 7},          {2, 1, 16},        {33, 0, 0},
                                    {0, 800'000, 0},        {0, 0, 12}};
  for (const AudioFormatDesc& sound : sounds) {
    SCOPED_TRACE(testing::Message() << sound.channels << " " << sound.sampleRate << " " << sound.bitsPerSample);
    EXPECT_EQ(host.AtIndexAs({.audio = sound}, 3).result, E_INVALIDARG);
  }
  EXPECT_EQ(host.Next().Number(), 0) << "nothing was fetched";
  // The refusals above are close to what is allowed: 768 kHz is accepted where 800 kHz was not.
  EXPECT_EQ(host.AtIndexAs({.audio = {1, 768'000, kFloatSamples}}, 4).Info().audioFormat.sampleRate, 768'000);

  for (const char* fps : {"-1", "nan", "1e9", "inf"}) {
    EXPECT_EQ(Host().OpenReader(LosslessClip(), std::string("override_fps=") + fps), E_INVALIDARG) << fps;
  }
  EXPECT_EQ(host.OpenReader(LosslessClip(), "override_fps=50"), S_OK);

  Host player;
  ASSERT_EQ(player.OpenPlayer(LosslessClip()), S_OK);
  const double nan = std::nan(""), infinity = INFINITY;
  // The limit lies between -1001, refused here, and -1000, accepted below.
  for (const double rate : {nan, infinity, -infinity, 1e9, -1001.0})
    EXPECT_EQ(player.player->SetRate(rate), E_INVALIDARG);
  for (const double seconds : {nan, infinity}) EXPECT_EQ(player.player->SetPosition(seconds, 0), E_INVALIDARG);
  EXPECT_EQ(player.player->SetPosition(1, nan), E_INVALIDARG);
  // None of the refused rates may have taken effect, so the rate is still 1.
  double rate = 0;
  EXPECT_EQ(std::tuple(player.player->GetRate(&rate), rate), std::tuple(S_OK, 1.0));
  EXPECT_EQ(player.player->SetRate(-1000), S_OK);
  EXPECT_EQ(player.player->GetDuration(nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(player.player->GetFileName(nullptr), E_POINTER);
}

TEST(Requests, OfPicturesThatNoRecordDescribesAreRefusedAtOnceOnEveryRoute) {
  constexpr VideoFormatDesc kSmall = {.fourcc = kFourccUYVY, .width = 64, .height = 48, .rowBytes = 128};
  // Changes a copy of a valid request, so each case built with it fails for the fields it changes
  // and no others.
  const auto with = [&](auto change) {
    VideoFormatDesc video = kSmall;
    change(video);
    return video;
  };
  const struct {
    const char* what;
    VideoFormatDesc video;
  } refused[] = {
      {"a format beyond the table", {.formatId = eMVF_Disabled + 1}},
      {"a negative format", {.formatId = -3}},
      {"bits beside the format that name no layout", {.formatId = eMVF_PAL | 0x10000}},
      {"a layout that no table names", with([](auto& v) { v.fourcc = MakeFourcc("ABCD"); })},
      {"a negative width", with([](auto& v) { v.width = -720; })},
      {"a million on a side", with([](auto& v) { v.width = v.height = 1'000'000; })},
      {"a height of INT32_MIN", with([](auto& v) { v.height = INT32_MIN; })},
      {"16000 x 16000, 512 MB", with([](auto& v) { v.width = v.height = 16'000, v.rowBytes = 0; })},
      {"rows of 2 GB", with([](auto& v) { v.rowBytes = 2'000'000'000; })},
      {"a size without a layout of 1 GB", {.width = 16'000, .height = 16'000}},
      {"an unknown scan", with([](auto& v) { v.scan = 42; })},
      {"a negative scan", with([](auto& v) { v.scan = -1; })},
      {"a negative aspect", with([](auto& v) { v.aspectX = -4, v.aspectY = 3; })},
      {"a rate of NaN", with([](auto& v) { v.rate = std::nan(""); })},
      {"a negative rate", with([](auto& v) { v.rate = -25; })},
      {"a rate of 1e9", with([](auto& v) { v.rate = 1e9; })},
      {"an unknown scale type", with([](auto& v) { v.scaleType = kScaleNone + 1; })},
      {"unknown stereo bits", with([](auto& v) { v.layout3D = 0x10000; })},
  };
  for (const char* route : {"", "external_process=true"}) {
    SCOPED_TRACE(route);
    Host host;
    // The option is set on the object itself before the source is opened, so that the open already
    // goes by this route.
    if (*route) {
      ASSERT_EQ(host.Set("external_process", "true"), S_OK);
    }
    ASSERT_EQ(host.OpenReader(LosslessClip(), "frame_get_by_index.use_output_fps=true"), S_OK);
    for (const auto& [what, video] : refused) {
      EXPECT_EQ(host.AtIndexAs({.video = video}, 3).result, E_INVALIDARG) << what;
      // The same request must be refused by the call for the next frame too, not only by the one
      // that takes an index.
      ComPtr<IUnknown> frame;
      const FormatDescriptor request = {.video = video};
      EXPECT_EQ(host.reader->GetNextFrameAs(&request, host.wait, frame.Put(), nullptr), E_INVALIDARG) << what;
    }
    EXPECT_EQ(host.Next().Number(), 0) << "nothing was fetched";

    const Delivery small = host.AtIndexAs({.video = with([](auto& v) { v.rate = 50, v.scan = kScanTopFirst; })}, 4);
    EXPECT_EQ(small.Number(), 2) << "at 50 frames a second, index 4 is the source's frame 2";
    EXPECT_EQ(small.Info().videoFormat.width, 64);
    const Delivery pair = host.AtIndexAs({.video = {.formatId = eMVF_HD1080_50i | kLayoutSideBySide}}, 5);
    EXPECT_EQ(pair.Info().videoFormat.layout3D, kLayoutSideBySide);
    // A negative height is not an error in itself; this one is accepted although INT32_MIN was
    // refused above.
    const Delivery largest = host.AtIndexAs({.video = {.fourcc = kFourccUYVY, .width = 8192, .height = -8192}}, 6);
    EXPECT_EQ(largest.Info().videoFormat.width, 8192);
  }
}

TEST(Defaults, AreWrittenToTheRegistryAndOverriddenFromThere) {
  const Path store = Path(getenv("XDG_CONFIG_HOME")) / "drevo/registry";
  // Asking a fresh Host also brings the default into the store, which is read as text below.
  EXPECT_EQ(Host().Get("reverse.step"), "25");
  EXPECT_EQ(Host().Get("external_process"), std::nullopt) << "a reader's own defaults do not reach the object's tree";

  std::string text = ReadText(store);
  // The inner search finds the key and the outer one the first 25 after it. If the key is missing
  // the outer search starts at npos and fails too, so one assertion covers both.
  const size_t value = text.find("25", text.find("reverse.step"));
  ASSERT_NE(value, text.npos) << text;
  WriteBytes(store, AsBytes(text.replace(value, 2, "7")));
  EXPECT_EQ(Host().Get("reverse.step"), "7");
  // Without this, hosts in later tests would read the changed step of 7.
  std::filesystem::remove(store);
}

TEST(HardwareDecoders, GiveWayToFFmpegOnAMachineWithoutAnAdapter) {
  if (std::filesystem::exists("/dev/dri") || std::filesystem::exists("/dev/nvidiactl"))
    GTEST_SKIP() << "this machine has a graphics adapter";
  const Path clip = MakeClip({.name = "h264.mp4", .options = "-c:v libx264 -g 12 -bf 3", .frames = 30});
  Host host;
  // All four hardware decoders are asked for at once; the open must still succeed, every frame
  // must come in order, and no acceleration may be published.
  ASSERT_EQ(host.OpenReader(clip, "decoder.nvidia=true decoder.quicksync=2 decoder.gpu264=true decoder.dxva2=1"), S_OK);
  EXPECT_EQ(NumbersOf(host.ReadOn(30)), Range(0, 30));
  EXPECT_EQ(host.AtIndex(13).Number(), 13);
  EXPECT_EQ(host.Get("info::hw_acceleration"), std::nullopt);
}

}  // namespace
}  // namespace drevo::test
