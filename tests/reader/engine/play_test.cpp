// Play as a host sees it: turns of direction, loops, pause, resuming, track choice and information.

#include <random>
#include <thread>

#include "core/time/seconds.h"
#include "core/time/timecode.h"
#include "reader/engine/engine_fixture.h"
#include "support/http_server.h"

namespace drevo::test {
namespace {

// The clips run at 25 pictures a second, so these 50 last two seconds and are numbered 0 to 49;
// the times in the options below convert at that rate, as 1.2 s to picture 30.
constexpr int kFrames = 50;

// Key pictures come 12 apart with B pictures between them, so reaching a picture such as 20 means
// decoding from an earlier one. The starting timecode lets a test check the stamp of a delivered
// picture.
Path LongGopClip() {
  return MakeClip({.name = "play.mov",
                   .options = "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le -timecode 10:00:00:00",
                   .frames = kFrames,
                   .audioChannels = 2});
}

// Each request moves the reader on, so the numbers depend on where earlier requests left it. A
// count of zero asks for nothing and gives an empty list.
std::vector<int> NextNumbers(const OpenEngine& reader, int count, const FrameHints& hints = {}) {
  std::vector<int> numbers;
  while (count-- > 0) numbers.push_back(reader.At(kNext, hints).Number());
  return numbers;
}

// The model is just `position`, the number of the last picture delivered. The reader is compared
// with it after each request, under option sets that change how it caches and steps backwards.
TEST(Play, RandomRequestsAgreeWithASimpleModel) {
  for (const auto* options : {u"", u"forward.cache=0 forward.min_seek=0 reverse.step=1", u"reverse.step=25"}) {
    const OpenEngine reader(LongGopClip(), options);
    // The fixed seed repeats the same requests on each run, so the request number in a failure
    // message is enough to find it again.
    std::mt19937 random(3);
    FrameHints hints;
    int position = reader.At(kNext).Number();
    for (int i = 0; i < 400; ++i) {
      if (random() % 8 == 0) hints.reverse = !hints.reverse;
      hints.direct = random() % 12 == 0;
      const bool jump = random() % 6 == 0;
      const int stride = random() % 4 == 0 ? 3 : 1;
      const int wanted = jump ? static_cast<int>(random() % kFrames) : position + (hints.reverse ? -stride : stride);
      // A request outside the clip is dropped before it reaches the reader, so `position` must
      // stay as it is; a change of direction made above still holds for the next round.
      if (wanted < 0 || wanted >= kFrames) continue;

      // A negative request is a step in the direction of play, while zero and above names a
      // picture. From 20 backwards with a stride of 3, 17 is reached either by `At(17)` or by
      // `At(-3)`, and both must agree. Jumps have to use the number, because no stride describes
      // them.
      const Delivery delivery = reader.At(jump || random() % 2 ? wanted : -stride, hints);
      ASSERT_EQ(delivery.result, S_OK) << "request " << i;
      ASSERT_EQ(delivery.Number(), wanted) << "request " << i;
      ASSERT_EQ(delivery.IsLast(), wanted == (hints.reverse ? 0 : kFrames - 1)) << "request " << i;
      // Only the direct neighbour in the direction of play counts as continuous. A stride of 3 or
      // a repeat of the same picture must raise the flag, while a random jump that happens to land
      // on the neighbour must not.
      const bool followsOn = wanted == position + (hints.reverse ? -1 : 1);
      ASSERT_EQ(bool(delivery.Record().flags & kFrameDiscontinuity), !followsOn) << "request " << i;
      position = wanted;
    }
  }
}

/// H.264 without a container states no length, and its pictures are counted only in a local file: it is served.
struct BareStreamOverHttp {
  // Members are initialised in the order of declaration, and the server is built from the clip's
  // folder, so the clip has to stay first.
  const Path clip = MakeClip({.name = "bare.h264", .options = "-c:v libx264 -g 12", .frames = kFrames});
  const HttpServer server{clip.parent_path()};
  Path Url() const { return server.Url(clip.filename().string()); }
};

// 1.2 s at 25 a second is picture 30, which must be found though the reader cannot say how long
// the source is.
TEST(Play, StartsAtTheInPointOfASourceOfUnknownLength) {
  const BareStreamOverHttp bare;
  const OpenEngine reader(bare.Url(), u"in=1.2 live=false");
  // A negative length means that it is unknown. Were it known, the test would pass without trying
  // the case it is for, so it stops here.
  ASSERT_LT(reader.engine->GetLength(), 0) << "the length is known";
  EXPECT_EQ(NextNumbers(reader, 3), (std::vector{30, 31, 32}));
}

TEST(Play, LoopsBackwardsToTheLastPictureOfASourceOfUnknownLength) {
  const BareStreamOverHttp bare;
  const OpenEngine looping(bare.Url(), u"loop=true live=false");
  ASSERT_LT(looping.engine->GetLength(), 0) << "the length is known";
  // Standing on picture 1, the next step back gives 0, and the one after must wrap to 49, an end
  // that the reader has to find for itself.
  looping.At(1, kReverse);
  EXPECT_EQ(NextNumbers(looping, 3, kReverse), (std::vector{0, kFrames - 1, kFrames - 2}));
}

TEST(Play, LoopsBetweenItsPointsAndResumesWhereItStood) {
  // The in point, 1.88 s, is picture 47, and the out point lies before it. Play then runs on to
  // the last picture, 49, before it loops.
  const OpenEngine looping(LongGopClip(), u"loop=true in=1.88 out=0.09");
  EXPECT_EQ(NextNumbers(looping, 5), (std::vector{47, 48, 49, 47, 48}));
  // With the in point back at zero the out point takes effect: 0.09 s falls within picture 2, so
  // the loop is now 0 to 2. The change reaches a reader that is already open.
  Set(looping.options, u"in", 0.0);
  looping.At(1, kReverse);
  EXPECT_EQ(NextNumbers(looping, 4, kReverse), (std::vector{0, 2, 1, 0}));

  // Picture 20 lies outside the loop, yet it can be asked for by number. Its record, handed to a
  // new reader, makes play go on with the neighbour in the direction of play, 21 or 19, and not
  // repeat 20.
  looping.At(20);
  const FrameTimeRecord stood = looping.engine->GetPositionInfo();
  EXPECT_EQ(NextNumbers(OpenEngine(LongGopClip(), u"", &stood), 2), (std::vector{21, 22}));
  EXPECT_EQ(NextNumbers(OpenEngine(LongGopClip(), u"reverse=true", &stood), 2, kReverse), (std::vector{19, 18}));
}

TEST(Play, PauseRepeatsAFrameThatTheHostCannotSpoil) {
  const OpenEngine reader(LongGopClip());
  const Delivery first = reader.At(30, {.direct = true});
  // The audio has to be taken before the next line changes the gain on the host's frame; it is
  // what the paused frame is compared with.
  const Bytes audio = AudioOf(*first.frame);
  first.frame->SetAudioGain(nullptr, -20, -20);

  const Delivery paused = reader.At(kNext, {.pause = true});
  EXPECT_EQ(paused.Number(), 30);
  // The mask keeps the low byte alone, so flags above it do not affect the comparison.
  EXPECT_EQ(paused.Record().flags & 0xFF, kFrameDiscontinuity | kFramePaused);
  EXPECT_EQ(AudioOf(*paused.frame), audio);
  // Picture 30 is one second and five pictures after the clip's starting timecode.
  EXPECT_EQ(FormatTimecodeText(paused.Record().timecode), u"10:00:01:05");
  // The pause has not moved the position, so play goes on with 31.
  EXPECT_EQ(reader.At(kNext).Number(), 31);
}

TEST(Play, DirectPlayEndsWithAFailureAndAOnePictureSourcePlaysBothWays) {
  // 1.92 s is picture 48, which leaves 48 and 49 to play. In direct play the request after the
  // last one fails, where otherwise it repeats the last picture with `S_FALSE`.
  const OpenEngine direct(LongGopClip(), u"direct=true in=1.92");
  EXPECT_EQ(direct.PlayOut().size(), 2u);
  EXPECT_EQ(direct.At(kNext).result, kErrEndOfStream);

  const std::string d10 =
      "-c:v mpeg2video -pix_fmt yuv422p -g 1 -flags +ildct+low_delay -dc 10 -intra_vlc 1 -non_linear_quant 1 -ps 1 "
      "-qmin 1 -qmax 12 -top 1 -rc_max_vbv_use 1 -rc_min_vbv_use 1 -minrate 30M -maxrate 30M -b:v 30M "
      "-bufsize 1200000 -rc_init_occupancy 1200000 -c:a pcm_s16le -f mxf_d10";
  // Each row pairs a clip with the options to open it with, so one recipe can be read in more than
  // one way.
  const struct {
    ClipRecipe recipe;
    std::u16string options;
  } stills[] = {
      {{.name = "still.mov", .options = "-frames:v 1", .frames = 1}, u""},
      {{.name = "still.jpg", .options = "-frames:v 1", .frames = 1}, u""},
      {{.name = "still.png", .options = "-frames:v 1", .frames = 1}, u""},
      {{.name = "still.ppm", .options = "-frames:v 1", .frames = 1}, u""},
      // MXF of one picture, with its sound and without, through both readers. (Given more sound than the picture's,
      // FFmpeg's MXF muxers write no file at all.)
      {{.name = "still.mxf", .options = "-c:v mpeg2video -frames:v 1", .frames = 1}, u""},
      {{.name = "still.mxf", .options = "-c:v mpeg2video -frames:v 1", .frames = 1}, u"mxf.force_ffmpeg=true"},
      {{.name = "still.mxf", .options = "-c:v mpeg2video -c:a pcm_s16le", .frames = 1, .audioChannels = 2}, u""},
      {{.name = "still.mxf", .options = "-c:v mpeg2video -c:a pcm_s16le", .frames = 1, .audioChannels = 2},
       u"mxf.force_ffmpeg=true"},
      {{.name = "d10.mxf", .options = d10 + " -frames:v 1", .frames = 1, .width = 720, .height = 608}, u""},
      {{.name = "d10.mxf", .options = d10, .frames = 1, .width = 720, .height = 608, .audioChannels = 2}, u""},
      {{.name = "d10.mxf", .options = d10, .frames = 1, .width = 720, .height = 608, .audioChannels = 2},
       u"mxf.force_ffmpeg=true"},
  };
  for (const auto& [recipe, options] : stills) {
    SCOPED_TRACE(recipe.name + " " + recipe.options);
    const Path still = MakeClip(recipe);
    EXPECT_EQ(OpenEngine(still, options).PlayOut().size(), 1u);
    // The leading space keeps the added option apart from those of the row.
    const OpenEngine backwards(still, options + u" reverse=true");
    const std::vector<Delivery> frames = backwards.PlayOut(kReverse);
    // Stops here on a wrong count, since the next line reads the first element.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Number(), 0);
    // Going on past the only picture, or asking for a time far beyond it, must give that picture
    // again.
    EXPECT_EQ(backwards.At(kNext, kReverse).Number(), 0);
    EXPECT_EQ(backwards.AtTime(5 * kSecond).Number(), 0);
  }
}

// Both points belong to the range: 0.4 s to 1.2 s plays 10 to 30. A point inside a picture takes
// that picture, so 1.21 s (30.25) still ends at 30 and 0.41 s (10.25) at 10.
TEST(Play, TheInAndOutPointsEndPlayInBothDirections) {
  const struct {
    const char16_t* options;
    int first, last;
    FrameHints hints;
    int step = 1;
  } cases[] = {
      {u"in=0.4 out=1.2", 10, 30, {}},
      {u"in=0.4 out=1.2", 30, 10, kReverse},
      {u"in=0.4 out=1.2 reverse=true", 30, 10, kReverse},
      {u"out=1.21", 0, 30, {}},
      {u"in=0.41", 49, 10, kReverse},
      {u"in=0.4 out=1.2", 10, 30, {}, 4},
      {u"in=0.4 out=1.2", 30, 10, kReverse, 3},
  };
  for (const auto& [options, first, last, hints, step] : cases) {
    SCOPED_TRACE(testing::Message() << first << " to " << last << " in steps of " << step);
    const OpenEngine reader(LongGopClip(), options);
    // Opened with `reverse=true`, the reader already stands at the end, and its first `kNext`
    // gives the last picture of the range. The other backward cases have to ask for the end
    // themselves.
    const bool opensAtTheEnd = std::u16string_view(options).ends_with(u"reverse=true");
    // Backwards, a host asks for the end first.
    Delivery frame = hints.reverse && !opensAtTheEnd ? reader.AtTime(kFarthestTime, hints) : reader.At(kNext, hints);
    std::vector<int> numbers = {frame.Number()};
    // The bound on the count ends the loop if no picture is ever marked as the last.
    while (!frame.IsLast() && numbers.size() < kFrames) {
      frame = reader.At(-step, hints);
      numbers.push_back(frame.Number());
    }
    std::vector<int> expected;
    const int direction = hints.reverse ? -1 : 1;
    // Steps that do not divide the range still finish on its end: 30 down to 10 by 3 gives 30, 27
    // and so on to 12, then 10 and not 9. The loop stops short of `last`, which is added once
    // below it.
    for (int n = first; (last - n) * direction > 0; n += direction * step) expected.push_back(n);
    expected.push_back(last);
    EXPECT_EQ(numbers, expected);
    // At the end of the range, a further request gives the same picture again, and `S_FALSE` tells
    // the host that there is nothing new.
    const Delivery again = reader.At(kNext, hints);
    EXPECT_EQ(again.result, S_FALSE);
    EXPECT_EQ(again.Number(), last);
  }
  // Frames beyond the points can still be asked for.
  const OpenEngine reader(LongGopClip(), u"in=0.4 out=1.2");
  EXPECT_EQ(reader.At(40).Number(), 40);
  EXPECT_EQ(reader.At(kNext).Number(), 41);
}

TEST(Play, BackwardsTurnsTheAudioRoundAndSwapsTheFields) {
  const Path clip = MakeClip({.name = "fields.mov",
                              .options = "-c:v mpeg2video -flags +ildct -top 1 -c:a pcm_s16le",
                              .frames = 5,
                              .audioChannels = 2});
  const OpenEngine reader(clip);
  const Delivery forwards = reader.At(2), backwards = reader.At(2, kReverse);
  EXPECT_TRUE(backwards.Record().flags & kFrameReversed);

  const Bytes picture = PictureOf(*forwards.frame);
  const int rowBytes = InfoOf(*forwards.frame).videoFormat.rowBytes;
  // Swapping the fields moves the picture by one row: row 0 backwards equals row 1 forwards, and
  // so on. The last row backwards has no counterpart and is not compared.
  EXPECT_TRUE(std::equal(picture.begin() + rowBytes, picture.end(), PictureOf(*backwards.frame).begin()));

  const Bytes audio = AudioOf(*forwards.frame);
  Bytes reversed;
  // Four bytes are one 16-bit sample for each of the two channels. Moving them as a unit reverses
  // time but keeps the channels and the byte order: ABCD EFGH becomes EFGH ABCD.
  for (auto sample = audio.end(); sample != audio.begin(); sample -= 4)
    reversed.insert(reversed.end(), sample - 4, sample);
  EXPECT_EQ(AudioOf(*backwards.frame), reversed);
}

TEST(Play, AVariableRateGivesTheSameFrameHoweverItIsReached) {
  // The filter drops pictures 5 to 7 of each 16, so picture 4 has to show until 8 begins, and 20
  // until 24.
  const Path clip = MakeClip({.name = "holes.mkv",
                              .options = "-c:v libx264 -g 8 -vf \"select='not(between(mod(n,16),5,7))'\" -vsync vfr",
                              .frames = 48});
  const std::vector<Delivery> frames = OpenEngine(clip).PlayOut();
  std::vector<int> numbers;
  for (const Delivery& frame : frames) numbers.push_back(frame.Number());
  ASSERT_EQ(numbers, FrameNumbersOf(clip));

  const OpenEngine reader(clip);
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    // Just before the next picture counts, which is where a hole in the stamps ends.
    EXPECT_EQ(reader.AtTime(frame->Record().stop - kStampSlack - 1).Number(), frame->Number());
  }
  std::ranges::reverse(numbers);
  // Steps back of three pictures must neither skip nor repeat one where the holes make the spacing
  // uneven.
  EXPECT_EQ(NextNumbers(OpenEngine(clip, u"reverse=true reverse.step=3"), std::ssize(numbers), kReverse), numbers);
}

TEST(Play, ADamagedPacketCostsOnlyItsOwnPicture) {
  const Path clip = MakeClip({.name = "intact.avi", .options = "-c:v mjpeg", .frames = 20});
  // Asks for the file position of one packet, the one at 0.4 s, which is picture 10.
  const std::string positions = Ffprobe(clip, "-show_entries packet=pos -read_intervals 0.4%+#1");
  Bytes bytes = ReadBytes(clip);
  // The first eight bytes, the length of a chunk header in AVI, are left alone, so the damage
  // falls on the picture's data and the file can still be walked.
  std::fill_n(bytes.begin() + std::stoi(positions) + 8, 700, 0);

  const ScratchDir folder;
  const OpenEngine reader(folder.Write("damaged.avi", bytes));
  // The order jumps to and fro across the damaged picture 10, including both its neighbours, but
  // does not ask for it.
  for (const int index : {9, 15, 11, 19, 3}) {
    const Delivery delivery = reader.At(index, {.direct = true});
    EXPECT_EQ(delivery.Number(), index);
    EXPECT_EQ(delivery.IsLast(), index == 19);
  }
}

TEST(Play, APictureSizeThatChangesLosesNoFrame) {
  // The second half is painted from 12 on, so the joined stream numbers its pictures 0 to 23
  // across the change of width. With B pictures, a decoder may still hold some back when the new
  // size arrives, and those must come out too.
  const auto half = [](int width, int first) {
    return ReadBytes(
        MakeClip({.name = "half.m2v", .options = "-bf 2", .frames = 12, .width = width, .firstNumber = first}));
  };
  const ScratchDir folder;
  AppendBytes(folder.Write("both.m2v", half(160, 0)), half(320, 12));
  std::vector<int> numbers;
  for (const Delivery& frame : OpenEngine(folder / "both.m2v").PlayOut()) numbers.push_back(frame.Number());
  EXPECT_EQ(numbers, FrameNumbersOf(folder / "both.m2v"));
}

TEST(Play, ChoosesTracksAndPublishesThem) {
  const Path left = LongGopClip();
  const Path right = MakeClip({.name = "right.mov", .frames = kFrames, .firstNumber = 100, .audioChannels = 6});
  // The maps put the two videos first, as streams 0 and 1, and the sounds after them, as 2 and 3;
  // the numbers published below follow that order.
  const Path both = MakeWithFfmpeg(
      "both.mkv", "-i " + Quote(left) + " -i " + Quote(right) + " -map 0:v -map 1:v -map 0:a -map 1:a -c copy");
  const OpenEngine stereo(both, u"video_track=3D audio_track=7");
  ComPtr<IPlatformFrame> second;
  const Delivery delivery = stereo.At(17);
  delivery.frame->GetNamedFrame(u"RIGHT", second.Put());
  EXPECT_EQ(delivery.Number(), 17);
  // The right clip is painted from 100, so 117 beside 17 proves that both views are at the same
  // picture.
  EXPECT_EQ(PaintedNumber(second.Get()), 117);
  EXPECT_EQ(stereo.engine->GetDescriptor().audio.channels, 6);

  for (const auto& [name, value] : {std::pair{u"info::video_track.used", u"0, 1"},
                                    {u"info::audio_track.used", u"3"},
                                    {u"info::audio_tracks", u"2"},
                                    {u"info::context_type", u"FFM"},
                                    {u"info::video.1::width", u"160"}}) {
    EXPECT_EQ(Get(stereo.options, name, u""), value);
  }
  EXPECT_NEAR(stereo.engine->GetLength(), 2 * kSecond, 50 * kMillisecond);
  EXPECT_EQ(OpenEngine(both, u"video_track=1 audio_track=-1").At(3).Number(), 103);
}

TEST(Play, StopEndsTheRequestsThatRaceIt) {
  // The wait before `Stop` grows by about a millisecond a round, from none at all, so the stop
  // meets the host's thread at different stages of its work.
  for (int round = 0; round < 10; ++round) {
    const OpenEngine reader(LongGopClip());
    std::jthread host([&] {
      // Steps of 17 modulo 50 visit each picture once before any repeats: 0, 17, 34, 1, 18. The
      // loop ends only when a request returns something other than `S_OK`.
      for (int i = 0; reader.At(i * 17 % kFrames, {.reverse = i % 3 == 0, .direct = i % 5 == 0}).result == S_OK;) ++i;
    });
    for (int i = 0; i < round; ++i) {
      reader.engine->SetOption(u"time_offset.audio", u"0.01");
      reader.engine->GetLength();
      SleepFor(1ms);
    }
    reader.engine->Stop();
    // Returns only once the racing request has ended, so a stop that left it waiting would hang
    // here. The checks below then run with no other thread asking.
    host.join();
    EXPECT_EQ(reader.At(0).result, E_ABORT);
    EXPECT_EQ(reader.engine->GetPositionInfo(), kNoFrameRecord);
  }
}

// A host's break that reaches the engine before its open has begun, as when the host's thread is slow to get there:
// the open that the host is waiting for ends with it, and the break reaches no later request.
TEST(Play, ABreakBeforeTheOpenEndsIt) {
  RegisterHostClasses();
  // The engine is built by hand because `OpenEngine` opens its clip at once, which leaves no
  // moment for a break before the open.
  const auto engine = MakeCounted<MReaderActive>(CreateNode(u"m-props"));
  engine->BreakWait();
  EXPECT_EQ(engine->Open(LongGopClip().u16string()), E_ABORT);

  const OpenEngine reader(LongGopClip());
  // No request is waiting here, so the break must not linger and end the one that follows.
  reader.engine->BreakWait();
  EXPECT_EQ(reader.At(3).Number(), 3);
}

}  // namespace
}  // namespace drevo::test
