#include "objects/legacy/legacy_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/time/timecode.h"
#include "host/host.h"
#include "media/format/pixel_layout.h"
#include "platform/com/com_object.h"
#include "platform/text/utf.h"
#include "props/attribute_text.h"
#include "props/props.h"
#include "support/caption_samples.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/frame_number.h"
#include "support/http_server.h"
#include "support/recording.h"

namespace drevo {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::MakeClip;
using test::Path;

struct ReceivedFrame {
  FrameTimeRecord time;
  FormatDescriptor format;
  Bytes video;
  Bytes audio;
  Bytes pairs;  ///< The CEA-608 pairs attached as "C608".
  Bytes cdp;    ///< What is attached as "C708".

  int Number() const {
    const VideoFormatDesc& v = format.video;
    const int height = std::abs(v.height);
    if (!IsRGBVideoFormat(v.fourcc)) return test::ReadFrameNumber({video.data() + 1, v.width, height, v.rowBytes, 2});
    // RGB is stored bottom-up unless its height is negative.
    const bool bottomUp = v.height > 0;
    const uint8_t* top = video.data() + (bottomUp ? ptrdiff_t{height - 1} * v.rowBytes : 0) + 1;
    return test::ReadFrameNumber({top, v.width, height, bottomUp ? -v.rowBytes : v.rowBytes, v.rowBytes / v.width});
  }
  uint32_t PictureType() const { return time.flags >> kFramePictureTypeShift; }
};

/// Keeps what each stream sent, and wakes the test whenever something comes.
struct RecordingReceiver final : ComObject<IMReceiver_I> {
  HRESULT ReceiveFrame(const char16_t* name, IUnknown*, IPlatformMediaFrame* frame) override {
    ReceivedFrame received;
    uint32_t audioBytes = 0;
    uint32_t videoBytes = 0;
    uint8_t* audio = nullptr;
    uint8_t* video = nullptr;
    frame->GetData(&received.time, &received.format, &audioBytes, &audio, &videoBytes, &video);
    if (video) received.video.assign(video, video + videoBytes);
    if (audio) received.audio.assign(audio, audio + audioBytes);
    if (ComPtr<IPlatformFrame> platform; Succeeded(frame->QueryInterface(IPlatformFrame::kIid, platform.PutVoid()))) {
      received.pairs = test::NamedDataOf(*platform, u"C608");
      received.cdp = test::NamedDataOf(*platform, u"C708");
    }
    HRESULT answer = S_OK;
    Record([&] {
      if (answerFor) answer = answerFor(name, received);
      frames[name].push_back(std::move(received));
    });
    if (onFrame) onFrame(name);
    return answer;
  }
  HRESULT ReceiveStreamEnd(const char16_t* name, IUnknown*, uint32_t) override {
    Record([&] {
      ++ends[name];
      if (frames[name].empty()) ++endsWithoutFrames[name];
    });
    return S_OK;
  }
  /// What came before is dropped, as the file object drops it.
  HRESULT ReceiveReset(const char16_t* name, IUnknown*, uint32_t flags) override {
    Record([&] {
      frames[name].clear();
      ++resets[name];
    });
    if (onReset) onReset(name, flags);
    return S_OK;
  }

  template <class Change>
  void Record(Change change) {
    {
      const std::scoped_lock lock(mutex);
      change();
    }
    changed.notify_all();
  }
  /// False after a minute, which only a fault takes on the slowest machine.
  template <class Predicate>
  bool WaitUntil(Predicate done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, done);
  }
  bool WaitForEnds(const std::vector<std::u16string>& names) {
    return WaitUntil([&] { return std::ranges::all_of(names, [&](const auto& name) { return ends[name] > 0; }); });
  }
  void Forget() {
    const std::scoped_lock lock(mutex);
    frames.clear();
    ends.clear();
    endsWithoutFrames.clear();
    resets.clear();
  }
  bool WaitForFrameAfterReset(const std::u16string& name) {
    return WaitUntil([&] { return resets[name] > 0 && !frames[name].empty(); });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::u16string, std::vector<ReceivedFrame>> frames;
  std::map<std::u16string, int> ends;
  std::map<std::u16string, int> endsWithoutFrames;  ///< Ends that came with no frame since the last reset.
  std::map<std::u16string, int> resets;
  std::function<void(std::u16string_view name)> onFrame;  ///< Called from inside the receiver.
  /// Called from inside the receiver, after the reset has been taken.
  std::function<void(std::u16string_view name, uint32_t flags)> onReset;
  /// What the receiver answers to a frame, from inside it and under its mutex; S_OK without one.
  std::function<HRESULT(std::u16string_view name, const ReceivedFrame& frame)> answerFor;
};

/// Keeps what the input announces.
struct AnnouncementPacker final : ComObject<IMPacker_I> {
  HRESULT Open(IUnknown*) override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT ConnectReceiver(IUnknown*, int32_t) override { return E_NOTIMPL; }
  HRESULT GetFormat(VideoFormatDesc*, AudioFormatDesc*) override { return E_NOTIMPL; }
  HRESULT GetState(uint32_t*, IUnknown**) override { return E_NOTIMPL; }
  HRESULT SetSenderInfo(int32_t, IUnknown*, IUnknown*, const char16_t*) override { return E_NOTIMPL; }
  HRESULT SetInputFormat(const char16_t* name, IUnknown*, const FormatDescriptor* format) override {
    announced[name] = *format;
    return S_OK;
  }

  std::map<std::u16string, FormatDescriptor> announced;
};

class LegacyInputTest : public testing::Test {
 protected:
  LegacyInputTest() { RegisterHostClasses(); }

  HRESULT Open(const std::u16string& path, std::u16string_view optionText = u"") {
    XMLNodePtr options = CreateNode(u"props");
    if (!optionText.empty()) ParseAttributes(options, optionText);
    shared = {};
    return input.Open(path, options, shared);
  }
  HRESULT Open(const Path& path, std::u16string_view optionText = u"") {
    return Open(ToUtf16(path.string()), optionText);
  }
  /// Plays to the end and answers what came.
  std::map<std::u16string, std::vector<ReceivedFrame>> PlayToEnd() {
    EXPECT_EQ(input.Play(), S_OK);
    EXPECT_TRUE(receiver->WaitForEnds(input.StreamNames()));
    const std::scoped_lock lock(receiver->mutex);
    return receiver->frames;
  }

  const ComPtr<RecordingReceiver> receiver = MakeComObject<RecordingReceiver>();
  const XMLNodePtr info = CreateNode(u"info");
  LegacyOpenShared shared;
  const ComPtr<AnnouncementPacker> packer = MakeComObject<AnnouncementPacker>();
  LegacyInput input{u"", info, {.receiver = receiver.Get(), .packer = packer.Get()}};
};

/// The luma of each picture, from UYVY, against ffmpeg's decode; the chroma against the source's 4:2:0 planes, each
/// row of which serves two rows of the picture.
void ExpectPicturesAsFfmpeg(const std::vector<ReceivedFrame>& frames, const Path& clip, int width, int height) {
  const Bytes planes = test::DecodeVideoWithFfmpeg(clip, "yuv420p");
  const size_t pictureBytes = size_t(width) * height * 3 / 2;
  ASSERT_EQ(frames.size(), planes.size() / pictureBytes);
  const size_t lumaBytes = size_t(width) * height;
  for (size_t n = 0; n < frames.size(); ++n) {
    const ReceivedFrame& frame = frames[n];
    ASSERT_EQ(frame.format.video.fourcc, kFourccUYVY);
    const size_t y = n * pictureBytes;
    const size_t u = y + lumaBytes;
    const size_t v = u + lumaBytes / 4;
    int wrong = 0;
    for (int row = 0; row < height; ++row) {
      const size_t out = size_t(row) * frame.format.video.rowBytes;
      for (int x = 0; x < width; ++x) {
        wrong += frame.video.at(out + 2 * x + 1) != planes.at(y + row * width + x);
        // U Y V Y: the chroma of a pair of pixels is at the even one's place and the one after its luma.
        const size_t chroma = (x % 2 ? v : u) + (row / 2) * (width / 2) + x / 2;
        wrong += frame.video.at(out + 2 * (x - x % 2) + 2 * (x % 2)) != planes.at(chroma);
      }
    }
    EXPECT_EQ(wrong, 0) << "picture " << n;
  }
}

/// Floats become 32-bit integers, as ffmpeg makes them, give or take one. Sound `alone` starts at the start of the
/// source, with silence before the first sample that ffmpeg stamps later.
void ExpectSamplesAsFfmpeg(const std::vector<ReceivedFrame>& frames, const Path& clip, bool alone = false) {
  Bytes expected;
  if (alone) {
    const std::string stamps = test::Ffprobe(clip, "-show_entries frame=best_effort_timestamp_time");
    const double first = std::stod(stamps.substr(0, stamps.find('\n')));
    const AudioFormatDesc& format = frames.at(0).format.audio;
    expected.resize(static_cast<size_t>(std::llround(first * format.sampleRate)) * format.channels * 4);
  }
  const Bytes decoded = test::DecodeAudioWithFfmpeg(clip, "s32le");
  expected.insert(expected.end(), decoded.begin(), decoded.end());
  Bytes got;
  for (const ReceivedFrame& frame : frames) {
    EXPECT_EQ(frame.format.audio.bitsPerSample, 32);
    got.insert(got.end(), frame.audio.begin(), frame.audio.end());
  }
  ASSERT_EQ(got.size(), expected.size());
  int64_t worst = 0;
  for (size_t i = 0; i + 4 <= got.size(); i += 4) {
    int32_t a, b;
    std::memcpy(&a, &got[i], 4);
    std::memcpy(&b, &expected[i], 4);
    worst = std::max(worst, std::abs(int64_t{a} - b));
  }
  EXPECT_LE(worst, 1);
}

TEST_F(LegacyInputTest, DecodesAsFfmpegDoes) {
  struct Case {
    test::ClipRecipe recipe;
    bool hasAudio;
  };
  const Case cases[] = {
      {{.name = "legacy_long_gop.ts",
        .options = "-c:v mpeg2video -g 12 -bf 2 -c:a aac",
        .frames = 30,
        .audioChannels = 2},
       true},
      {{.name = "legacy_silent.mov", .options = "-c:v mpeg2video -g 5", .frames = 12}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipe.name);
    const Path clip = MakeClip(c.recipe);
    receiver->Forget();
    packer->announced.clear();
    ASSERT_EQ(Open(clip), S_OK);
    EXPECT_EQ(input.HasAudio(), c.hasAudio);
    // Each stream is announced before its first frame, as it will be labelled.
    ASSERT_EQ(packer->announced.size(), c.hasAudio ? 2u : 1u);
    const VideoFormatDesc& video = packer->announced[u"Video"].video;
    EXPECT_EQ(std::tuple(video.fourcc, video.width, video.height),
              std::tuple(kFourccUYVY, c.recipe.width, c.recipe.height));
    EXPECT_DOUBLE_EQ(video.rate, 25);
    if (c.hasAudio) {
      const AudioFormatDesc& audio = packer->announced[u"Audio.1"].audio;
      EXPECT_EQ(std::tuple(audio.channels, audio.sampleRate, audio.bitsPerSample),
                std::tuple(c.recipe.audioChannels, c.recipe.sampleRate, 32));
    }
    const auto frames = PlayToEnd();
    ASSERT_TRUE(frames.contains(u"Video"));
    ExpectPicturesAsFfmpeg(frames.at(u"Video"), clip, c.recipe.width, c.recipe.height);
    for (size_t n = 0; n < frames.at(u"Video").size(); ++n) EXPECT_EQ(frames.at(u"Video")[n].Number(), int(n));

    if (c.hasAudio) ExpectSamplesAsFfmpeg(frames.at(u"Audio.1"), clip);
    input.Close();
    EXPECT_FALSE(input.IsOpen());
  }
}

TEST_F(LegacyInputTest, DeliversEveryPlaneOfManyChannels) {
  // Beyond eight channels, FFmpeg keeps the planes in `extended_data` alone.
  const Path clip = MakeClip(
      {.name = "legacy_ten_channels.ogg", .options = "-c:a libvorbis", .frames = 25, .width = 0, .audioChannels = 10});
  ASSERT_EQ(Open(clip), S_OK);
  const auto frames = PlayToEnd().at(u"Audio.1");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().format.audio.channels, 10);
  ExpectSamplesAsFfmpeg(frames, clip, true);
}

TEST_F(LegacyInputTest, ReadsMxfWithItsOwnReaderOrWithFfmpeg) {
  const Path clip = MakeClip({.name = "legacy.mxf",
                              .options = "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le",
                              .frames = 40,
                              .audioChannels = 2});
  for (const std::u16string_view options : {u"", u"mxf.force_ffmpeg=1"}) {
    SCOPED_TRACE(ToUtf8(options));
    receiver->Forget();
    ASSERT_EQ(Open(clip, options), S_OK);
    const auto frames = PlayToEnd();
    ExpectPicturesAsFfmpeg(frames.at(u"Video"), clip, 160, 120);
    for (size_t n = 0; n < frames.at(u"Video").size(); ++n) EXPECT_EQ(frames.at(u"Video")[n].Number(), int(n));
    EXPECT_FALSE(frames.at(u"Audio.1").empty());

    for (const int target : {17, 3}) {
      receiver->Forget();
      ASSERT_TRUE(input.SeekToFrame(target, kSecond, true, 1));
      ASSERT_TRUE(receiver->WaitForFrameAfterReset(u"Video"));
      const std::scoped_lock lock(receiver->mutex);
      EXPECT_EQ(receiver->frames[u"Video"].front().Number(), target);
    }
    input.Close();
  }
}

TEST_F(LegacyInputTest, FramesCarryTheGroupTimecodeWhenAsked) {
  const Path clip =
      MakeClip({.name = "legacy_gop_timecode.mpg",
                .options = "-c:v mpeg2video -g 6 -flags +cgop -sc_threshold 1000000000 -gop_timecode 01:00:59:20",
                .frames = 20});
  ASSERT_EQ(Open(clip, u"mpeg_timecode=1 force_mpeg_tc=1"), S_OK);
  EXPECT_EQ(Get(info, u"start_timecode", u""), u"01:00:59:20");
  const auto frames = PlayToEnd().at(u"Video");
  ASSERT_EQ(frames.size(), 20u);
  const int32_t first = TimecodeToFrames(ParseTimecode(u"01:00:59:20", 25), 25);
  for (size_t n = 0; n < frames.size(); ++n) {
    const TimecodeRecord expected = FramesToTimecode(first + int32_t(n), 25);
    const TimecodeRecord& got = frames[n].time.timecode;
    EXPECT_EQ(std::tie(got.hours, got.minutes, got.seconds, got.frames),
              std::tie(expected.hours, expected.minutes, expected.seconds, expected.frames))
        << "frame " << n;
  }
}

TEST_F(LegacyInputTest, SeeksByTheGroupTimecodeWhenAsked) {
  const Path clip =
      MakeClip({.name = "legacy_gop_timecode.mpg",
                .options = "-c:v mpeg2video -g 6 -flags +cgop -sc_threshold 1000000000 -gop_timecode 01:00:59:20",
                .frames = 20});
  ASSERT_EQ(Open(clip, u"seek_timecode=1"), S_OK);
  ASSERT_EQ(input.Play(), S_OK);
  ASSERT_TRUE(receiver->WaitForEnds({u"Video"}));
  const int32_t first = TimecodeToFrames(ParseTimecode(u"01:00:59:20", 25), 25);
  for (const int target : {13, 2, 18}) {
    SCOPED_TRACE(target);
    receiver->Forget();
    ASSERT_TRUE(input.SeekToFrame(target, kSecond / 2, true, 1));
    ASSERT_TRUE(receiver->WaitForFrameAfterReset(u"Video"));
    const std::scoped_lock lock(receiver->mutex);
    const ReceivedFrame& frame = receiver->frames[u"Video"].front();
    EXPECT_EQ(frame.Number(), target);
    EXPECT_EQ(TimecodeToFrames(frame.time.timecode, 25), first + target);
  }
}

TEST_F(LegacyInputTest, PicturesCarryThePairsOfAnSccFileBesideTheSource) {
  test::ScratchDir scratch;
  const Path clip =
      scratch.Copy(MakeClip({.name = "legacy_captioned.mov", .options = "-c:v mpeg2video", .frames = 10}));
  const uint8_t pairs[] = {0x94, 0x20, 0x94, 0x2F};
  scratch.Write("legacy_captioned.scc", test::kSccHeader + test::SccLine(test::LabelOf(4, 25), pairs));
  ASSERT_EQ(Open(clip), S_OK);
  const auto frames = PlayToEnd().at(u"Video");
  ASSERT_EQ(frames.size(), 10u);
  for (size_t n = 0; n < frames.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes expected = n == 4 ? Bytes{0x94, 0x20, 0x80, 0x80} : n == 5 ? Bytes{0x94, 0x2F, 0x80, 0x80} : Bytes{};
    EXPECT_EQ(frames[n].pairs, expected);
  }
}

TEST_F(LegacyInputTest, PicturesCarryTheCaptionPacketsOfAnMccFileTaggedAsTheReaderModeTagsThem) {
  test::ScratchDir scratch;
  const Path clip = scratch.Copy(MakeClip({.name = "legacy_mcc.mov", .options = "-c:v mpeg2video", .frames = 6}));
  const Bytes cdp = test::CdpWith(test::FromHex("FC9420"));
  scratch.Write("legacy_mcc.mcc", test::MccHeader("25") + test::MccLine(test::LabelOf(0, 25), cdp));
  ASSERT_EQ(Open(clip), S_OK);
  const auto frames = PlayToEnd().at(u"Video");
  ASSERT_EQ(frames.size(), 6u);
  Bytes tagged = {'c', 'c', 'd', 'p'};
  tagged.insert(tagged.end(), cdp.begin(), cdp.end());
  EXPECT_EQ(frames[0].cdp, tagged);
  EXPECT_EQ(frames[0].pairs, (Bytes{0x94, 0x20, 0, 0}));
  EXPECT_TRUE(frames[1].cdp.empty());
}

TEST_F(LegacyInputTest, HighDefinitionIsTopFieldFirstWhateverItsLabelSays) {
  const struct {
    int height;
    const char* top;
    Scan scan;
  } cases[] = {{1080, "0", kScanTopFirst}, {576, "0", kScanBottomFirst}, {1080, "1", kScanTopFirst}};
  for (const auto& [height, top, scan] : cases) {
    SCOPED_TRACE(testing::Message() << height << " lines, top " << top);
    const Path clip = MakeClip({.name = "legacy_fields_" + std::to_string(height) + "_" + top + ".mov",
                                .options = std::string("-c:v mpeg2video -flags +ildct+ilme -top ") + top,
                                .frames = 2,
                                .width = 1920 * height / 1080,
                                .height = height});
    receiver->Forget();
    ASSERT_EQ(Open(clip), S_OK);
    const auto frames = PlayToEnd().at(u"Video");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].format.video.scan, scan);
    input.Close();
  }
}

TEST_F(LegacyInputTest, PlaysAPatternOfImagesAtTheRateAskedFor) {
  const Path first = MakeClip({.name = "legacy_images_%03d.png", .frames = 6});
  const std::u16string pattern = ToUtf16((first.parent_path() / "legacy_images_*.png").string());
  ASSERT_EQ(Open(pattern, u"frame_rate=25"), S_OK);
  EXPECT_EQ(input.GetDuration(), 6 * kSecond / 25);
  const auto frames = PlayToEnd().at(u"Video");
  ASSERT_EQ(frames.size(), 6u);
  for (size_t n = 0; n < frames.size(); ++n) {
    EXPECT_EQ(frames[n].Number(), int(n));
    EXPECT_EQ(frames[n].time.start, Time(n) * kSecond / 25);
  }
}

TEST_F(LegacyInputTest, AnExtraAudioFileStartsAtItsOffset) {
  const Path clip = MakeClip({.name = "legacy_extra.wav", .frames = 50, .width = 0, .audioChannels = 2});
  receiver->Forget();
  XMLNodePtr options = CreateNode(u"props");
  LegacyInput extra{u"external_audio.", info, {.receiver = receiver.Get()}};
  ASSERT_EQ(extra.Open(ToUtf16(clip.string()), options, shared, kSecond / 2), S_OK);
  EXPECT_EQ(extra.StreamNames(), std::vector<std::u16string>{u"external_audio.Audio.1"});
  EXPECT_EQ(extra.GetDuration(), 2 * kSecond - kSecond / 2);
  // Its own tracks are told on its own node.
  EXPECT_EQ(Get(info, u"external_audio::audio_tracks", 0), 1);
  EXPECT_FALSE(HasAttr(info, u"audio_tracks"));
  ASSERT_EQ(extra.Play(), S_OK);
  ASSERT_TRUE(receiver->WaitForEnds({u"external_audio.Audio.1"}));

  const Bytes source = test::DecodeAudioWithFfmpeg(clip, "s16le");
  Bytes got;
  {
    const std::scoped_lock lock(receiver->mutex);
    const auto& frames = receiver->frames[u"external_audio.Audio.1"];
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().time.start, 0);
    for (const ReceivedFrame& frame : frames) got.insert(got.end(), frame.audio.begin(), frame.audio.end());
  }
  // Half a second of 48 kHz stereo 16-bit samples lies before the offset.
  const size_t skipped = 48'000 / 2 * 4;
  ASSERT_EQ(got.size(), source.size() - skipped);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin() + skipped));

  // Counted from the end, half a second before it (and a frame after that) lies a second after its start.
  receiver->Forget();
  ASSERT_TRUE(extra.RequestSeek(-kSecond / 2, 0, true, 1, 0));
  ASSERT_EQ(extra.Play(), S_OK);
  ASSERT_TRUE(receiver->WaitForEnds({u"external_audio.Audio.1"}));
  const std::scoped_lock lock(receiver->mutex);
  const auto& frames = receiver->frames[u"external_audio.Audio.1"];
  ASSERT_FALSE(frames.empty());
  EXPECT_NEAR(double(frames.front().time.start), double(kSecond + 333'667), 25.0 * kMillisecond);
}

TEST_F(LegacyInputTest, ChoosesAProgramOfATransportStream) {
  const Path first = MakeClip({.name = "legacy_program_a.ts", .options = "-c:v mpeg2video", .frames = 5});
  const Path second =
      MakeClip({.name = "legacy_program_b.ts", .options = "-c:v mpeg2video", .frames = 5, .firstNumber = 100});
  const Path clip = test::MakeWithFfmpeg(
      "legacy_programs.ts", "-i " + test::Quote(first.string()) + " -i " + test::Quote(second.string()) +
                                " -map 0:v -map 1:v -c copy -program program_num=1:st=0 -program program_num=2:st=1");
  const std::pair<std::u16string_view, int> cases[] = {{u"", 0}, {u"ts_program=5", 100}, {u"ts_program=0", 0}};
  for (const auto& [options, firstNumber] : cases) {
    SCOPED_TRACE(ToUtf8(options));
    receiver->Forget();
    ASSERT_EQ(Open(clip, options), S_OK);
    EXPECT_EQ(Get(info, u"video_tracks", 0), 1);
    const auto frames = PlayToEnd().at(u"Video");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().Number(), firstNumber);
    input.Close();
  }
}

TEST_F(LegacyInputTest, FollowsAGrowingRecordingAndSeeksInItsLongGroups) {
  // One group of 300 pictures, with audio between them: a key frame lies far more than 256 entries back.
  const Path clip = MakeClip({.name = "legacy_recording.mp4",
                              .options = "-c:v libx264 -g 300 -c:a aac",
                              .frames = 300,
                              .width = 64,
                              .height = 48,
                              .audioChannels = 1});
  test::ScratchDir scratch;
  test::Recording recording(clip, scratch / "rec.mp4");
  recording.Write(recording.packets.size() / 3);
  ASSERT_EQ(Open(scratch / "rec.mp4"), S_OK);
  EXPECT_TRUE(Get(info, u"play_while_rec", false));
  ASSERT_EQ(input.Play(), S_OK);

  std::thread writer([&] {
    // The reader waits a third of a second for each new entry; this writes faster than that.
    for (size_t written = recording.packets.size() / 3; written < recording.packets.size(); written += 20) {
      recording.Write(20);
      std::this_thread::sleep_for(20ms);
    }
    recording.Finish();
  });
  const bool ended = receiver->WaitForEnds({u"Video"});
  writer.join();
  ASSERT_TRUE(ended);
  {
    const std::scoped_lock lock(receiver->mutex);
    const auto& frames = receiver->frames[u"Video"];
    ASSERT_EQ(frames.size(), 300u);
    for (size_t n = 0; n < frames.size(); ++n) ASSERT_EQ(frames[n].Number(), int(n));
  }

  for (const int target : {290, 3, 260, 150}) {
    SCOPED_TRACE(target);
    receiver->Forget();
    ASSERT_TRUE(input.SeekToFrame(target, 0, true, 1));
    ASSERT_TRUE(receiver->WaitForFrameAfterReset(u"Video"));
    const std::scoped_lock lock(receiver->mutex);
    const ReceivedFrame& first = receiver->frames[u"Video"].front();
    EXPECT_EQ(first.Number(), target);
    EXPECT_TRUE(first.time.flags & kFrameDiscontinuity);
  }
}

TEST_F(LegacyInputTest, LearnsHowFarARecordingWithoutHeaderHasComeFromItsIndex) {
  const Path clip = MakeClip({.name = "legacy_plain_recording.ts",
                              .options = "-c:v mpeg2video -g 10",
                              .frames = 100,
                              .width = 64,
                              .height = 48});
  test::ScratchDir scratch;
  const Path data = scratch / "rec.ts";
  test::Recording recording(clip, data);
  recording.Finish();
  std::filesystem::remove(recording.header);
  // FFmpeg reads the data file itself, which the writer keeps open; the index only lists what it has written.
  const Bytes whole = test::ReadBytes(clip);
  std::ofstream writer(data, std::ios::binary | std::ios::trunc);
  size_t listed = 0;
  const auto writeUpTo = [&](size_t end) {
    writer.write(reinterpret_cast<const char*>(whole.data()) + writer.tellp(), std::streamsize(end) - writer.tellp());
    writer.flush();
    for (; listed < recording.packets.size(); ++listed) {
      const test::RecordedPacket& packet = recording.packets[listed];
      const size_t at =
          std::search(whole.begin(), whole.end(), packet.payload.begin(), packet.payload.end()) - whole.begin();
      if (at + packet.payload.size() > end) break;
      recording.WriteEntry(packet, at, static_cast<int32_t>(packet.payload.size()));
    }
  };
  writeUpTo(whole.size() / 2);
  ASSERT_EQ(Open(data), S_OK);
  EXPECT_TRUE(Get(info, u"play_while_rec", false));
  const Time half = input.GetDuration();
  EXPECT_GT(half, kSecond);
  EXPECT_LT(half, 3 * kSecond);

  writeUpTo(whole.size());
  writer.close();
  const auto frames = PlayToEnd().at(u"Video");
  ASSERT_EQ(frames.size(), 100u);
  EXPECT_NEAR(static_cast<double>(input.GetDuration()), 99.0 * kSecond / 25, kSecond / 25);
}

TEST_F(LegacyInputTest, SeeksFromOtherThreadsAndFromInsideTheReceiver) {
  const Path clip = MakeClip({.name = "legacy_seeks.ts",
                              .options = "-c:v mpeg2video -g 10 -c:a aac",
                              .frames = 100,
                              .width = 64,
                              .height = 48,
                              .audioChannels = 2});
  ASSERT_EQ(Open(clip, u"bytes_seek=0"), S_OK);
  std::atomic<int> inside = 0;
  std::atomic<bool> seekInside = true;
  std::atomic<int> quiet = 0;  ///< Pictures since the last seek from inside.
  receiver->onFrame = [&](std::u16string_view name) {
    if (name != u"Video") return;
    if (!seekInside) {
      ++quiet;
    } else if (inside++ % 7 == 0) {
      // Always a second or more before the end, so that pictures still come once the seeks stop, however late.
      input.RequestSeek(inside % 30 * kSecond / 10, 0, true, 1);
    }
  };
  ASSERT_EQ(input.Play(), S_OK);
  std::thread seeker([&] {
    for (int i = 0; i < 40; ++i) {
      input.SeekToFrame(1 + i * 37 % 99, 0, true, 1);
      std::this_thread::yield();
    }
  });
  seeker.join();
  ASSERT_TRUE(receiver->WaitUntil([&] { return inside > 20; }));
  seekInside = false;
  ASSERT_TRUE(receiver->WaitUntil([&] { return quiet > 0; }));

  // The last word counts: a frame of an earlier position never follows its reset. A transport stream has no index,
  // so the seek may land up to a group early, and decodes its way to the frame.
  receiver->Forget();
  ASSERT_TRUE(input.SeekToFrame(42, kSecond, true, 1));
  ASSERT_TRUE(receiver->WaitUntil([&] {
    return receiver->resets[u"Video"] > 0 && !receiver->frames[u"Video"].empty() &&
           receiver->frames[u"Video"].back().Number() >= 50;
  }));
  {
    const std::scoped_lock lock(receiver->mutex);
    const auto& frames = receiver->frames[u"Video"];
    for (size_t n = 0; n < frames.size(); ++n) ASSERT_EQ(frames[n].Number(), 42 + int(n));
  }
  // Stopped, every stream ends; played again, they go on.
  input.StopReading();
  EXPECT_TRUE(receiver->WaitForEnds(input.StreamNames()));
  receiver->Forget();
  ASSERT_TRUE(input.SeekToFrame(60, kSecond, true, 1));
  ASSERT_EQ(input.Play(), S_OK);
  ASSERT_TRUE(receiver->WaitForFrameAfterReset(u"Video"));
  {
    const std::scoped_lock lock(receiver->mutex);
    EXPECT_EQ(receiver->frames[u"Video"].front().Number(), 60);
  }
  input.Close();
}

// A seek by bytes lands within the group of its target, after the group's key picture, and the decoding thread seeks
// again from further back. A request of the host's that comes just before that seek is stored stands: the seek again is
// of an earlier request, and would take the newer one's place.
TEST_F(LegacyInputTest, ASeekMadeAgainForAnEarlierRequestLeavesANewerOneInPlace) {
  constexpr int kEarlier = 60;
  constexpr int kNewer = 30;
  const Path clip = MakeClip({.name = "legacy_seek_again.ts",
                              .options = "-c:v mpeg2video -g 25 -bf 2 -sc_threshold 1000000000",
                              .frames = 100,
                              .width = 64,
                              .height = 48});
  ASSERT_EQ(Open(clip, u"bytes_seek=1"), S_OK);
  ASSERT_EQ(input.Play(), S_OK);
  ASSERT_TRUE(receiver->WaitUntil([&] { return !receiver->frames[u"Video"].empty(); }));

  // A stream's decoding thread hears of its restart with flag 0, and starts a seek again with a reset of every stream.
  std::mutex threadLock;
  std::thread::id decoding;
  std::atomic<bool> asked = false;
  receiver->onReset = [&](std::u16string_view name, uint32_t flags) {
    if (name != u"Video") return;
    const std::scoped_lock lock(threadLock);
    if (flags == 0) {
      decoding = std::this_thread::get_id();
    } else if (decoding == std::this_thread::get_id() && !asked.exchange(true)) {
      input.SeekToFrame(kNewer, 0, true, 1);
    }
  };
  receiver->Forget();
  ASSERT_TRUE(input.SeekToFrame(kEarlier, 0, true, 1));
  ASSERT_TRUE(receiver->WaitUntil([&] { return asked && receiver->frames[u"Video"].size() >= 3; }));
  const std::scoped_lock lock(receiver->mutex);
  EXPECT_EQ(receiver->frames[u"Video"].front().Number(), kNewer);
  receiver->onReset = nullptr;
}

// The host begins the receiver's flush before it asks for a seek, and a stream may be taking the restart of the seek
// before just then: that restart does not end the flush, or the frames of its position would reach the receiver as
// those of the seek to come (a picture of the old position taken for a still, or, where the still waits for its sound,
// which the reading thread held up in the next restart would read, a wait to the still's limit). The seek that comes
// ends it.
TEST_F(LegacyInputTest, ARestartUnderWayLeavesAFlushHeldForTheNextSeek) {
  const Path clip = MakeClip(
      {.name = "legacy_held_flush.mp4", .options = "-c:v libx264 -g 10", .frames = 50, .width = 64, .height = 48});
  ASSERT_EQ(Open(clip), S_OK);
  ASSERT_EQ(input.Play(), S_OK);
  ASSERT_TRUE(receiver->WaitUntil([&] { return !receiver->frames[u"Video"].empty(); }));

  std::mutex flagsLock;
  std::vector<uint32_t> flags;
  std::atomic<bool> held = false;
  // Held as the first seek's restart has begun its flush, before the stream's decoding thread takes it.
  receiver->onReset = [&](std::u16string_view name, uint32_t flag) {
    if (name != u"Video") return;
    const std::scoped_lock lock(flagsLock);
    flags.push_back(flag);
    if (flag == 1 && !held.exchange(true)) input.HoldFlush();
  };
  const struct Unhook {
    RecordingReceiver& receiver;
    ~Unhook() { receiver.onReset = nullptr; }
  } unhook{*receiver};
  receiver->Forget();
  ASSERT_TRUE(input.SeekToFrame(10, 0, true, 1));
  // The first seek's pictures come, in a flush that it does not end.
  ASSERT_TRUE(receiver->WaitForFrameAfterReset(u"Video"));
  {
    const std::scoped_lock lock(flagsLock);
    EXPECT_EQ(flags, std::vector<uint32_t>{1});
  }
  receiver->Forget();
  ASSERT_TRUE(input.SeekToFrame(30, 0, true, 1));
  ASSERT_TRUE(receiver->WaitUntil([&] {
    const std::scoped_lock lock(flagsLock);
    return flags.size() >= 3 && !receiver->frames[u"Video"].empty();
  }));
  {
    const std::scoped_lock lock(flagsLock);
    EXPECT_EQ(flags, (std::vector<uint32_t>{1, 1, 0}));
  }
  const std::scoped_lock lock(receiver->mutex);
  EXPECT_EQ(receiver->frames[u"Video"].front().Number(), 30);
}

// Each stream's end is told once for a position: a wake of the reading thread after its end (another play, a seek that
// is yet to come) reads the end of the file again, and telling it again reached the receiver as a second end.
TEST_F(LegacyInputTest, TellsTheEndOfAPositionOnce) {
  const Path clip = MakeClip({.name = "legacy_end_once.mp4",
                              .options = "-c:v libx264 -g 10",
                              .frames = 10,
                              .width = 64,
                              .height = 48,
                              .audioChannels = 2});
  ASSERT_EQ(Open(clip), S_OK);
  const auto names = input.StreamNames();
  ASSERT_EQ(names.size(), 2u);
  PlayToEnd();
  for (int again = 0; again < 3; ++again) {
    ASSERT_EQ(input.Play(), S_OK);
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(300ms);
  const std::scoped_lock lock(receiver->mutex);
  for (const auto& name : names) EXPECT_EQ(receiver->ends[name], 1) << ToUtf8(name);
}

// A seek that comes while the last block of the sound is handed over restarts the sound before its end is told: that
// end is of the old position, and told after the restart, it would end the new one's sound before any came, so that
// the packer took silence for it.
TEST_F(LegacyInputTest, TheEndOfAPositionIsNotToldAfterTheRestartOfTheNext) {
  // Sound alone holds back its last block, to mark it as the last.
  const Path clip = MakeClip({.name = "legacy_end_then_seek.wav", .frames = 50, .width = 0, .audioChannels = 1});
  ASSERT_EQ(Open(clip), S_OK);
  constexpr std::u16string_view kSound = u"Audio.1";
  bool asked = false;
  int resetsBefore = 0;
  // From inside the receiver, under its mutex: the last block is offered again until the restart has come.
  receiver->answerFor = [&](std::u16string_view name, const ReceivedFrame& frame) {
    if (name != kSound || !(frame.time.flags & kFrameLast)) return S_OK;
    if (!std::exchange(asked, true)) {
      resetsBefore = receiver->resets[std::u16string(kSound)];
      input.RequestSeek(kSecond, 0, true, 1);
    }
    return receiver->resets[std::u16string(kSound)] == resetsBefore ? kErrTryAgain : S_OK;
  };
  ASSERT_EQ(input.Play(), S_OK);
  ASSERT_TRUE(receiver->WaitUntil([&] {
    const std::u16string sound(kSound);
    return asked && receiver->resets[sound] > resetsBefore &&
           receiver->ends[sound] > receiver->endsWithoutFrames[sound];
  }));
  const std::scoped_lock lock(receiver->mutex);
  EXPECT_EQ(receiver->endsWithoutFrames[std::u16string(kSound)], 0);
  receiver->answerFor = nullptr;
}

// At 29.97 frames a second a frame lasts no whole number of 100 ns, and the stamps of an AVI tick by the frame, so that
// a time a little before a picture's start is the picture before; and the length that FFmpeg states is rounded down to
// the microsecond, short of the end of the last picture. A frame counted from the start or back from the end is the one
// on the grid of the rate.
TEST_F(LegacyInputTest, SeeksToTheFrameOfTheRateWhoseFramesAreNoWholeNumberOf100ns) {
  const Path clip = MakeClip({.name = "legacy_ntsc.avi",
                              .options = "-c:v libx264 -g 10",
                              .frames = 50,
                              .width = 64,
                              .height = 48,
                              .rate = "30000/1001"});
  ASSERT_EQ(Open(clip), S_OK);
  ASSERT_EQ(input.Play(), S_OK);
  const std::pair<int, int> cases[] = {{1, 1}, {17, 17}, {49, 49}, {-1, 49}, {-3, 47}, {-49, 1}};
  for (const auto& [frame, shown] : cases) {
    receiver->Forget();
    ASSERT_TRUE(input.SeekToFrame(frame, 2 * kSecond, true, 1));
    ASSERT_TRUE(receiver->WaitForFrameAfterReset(u"Video"));
    const std::scoped_lock lock(receiver->mutex);
    EXPECT_EQ(receiver->frames[u"Video"].front().Number(), shown) << "frame " << frame;
  }
}

TEST_F(LegacyInputTest, SendsNoFrameThatTheDecoderHeldAfterOneThatWasAnsweredWithASeek) {
  // The decoder holds back the last pictures of the file, for their order and its threads, and gives them out
  // together at its end: more than one is at hand once the picture asked for is known to be the one that shows.
  constexpr Time kFrame = kSecond / 25;
  constexpr int kRounds = 8;
  const Path clip = MakeClip(
      {.name = "legacy_held_back.mp4", .options = "-c:v libx264 -g 12 -bf 3", .frames = 12, .width = 64, .height = 48});
  ASSERT_EQ(Open(clip), S_OK);
  std::vector<int> numbers;
  // As reverse play answers each picture that it passes on: a seek follows, whenever it is made.
  receiver->answerFor = [&](std::u16string_view name, const ReceivedFrame& frame) {
    if (name == u"Video") numbers.push_back(frame.Number());
    return kErrSeeking;
  };
  ASSERT_EQ(input.Play(), S_OK);
  // A held picture that came in spite of the answer would be overtaken by the next seek's reset only at times.
  for (int round = 1; round <= kRounds; ++round) {
    // Backwards, the pictures go to the receiver from the decoding thread.
    ASSERT_TRUE(input.RequestSeek(9 * kFrame + kFrame / 2, 0, true, -1));
    ASSERT_TRUE(receiver->WaitUntil([&] { return std::ranges::count(numbers, 9) == round; }));
  }
  input.Close();
  const std::scoped_lock lock(receiver->mutex);
  EXPECT_EQ(numbers, std::vector<int>(kRounds, 9));
}

TEST_F(LegacyInputTest, CloseReturnsWhileTheSourceStalls) {
  // Large enough that the sockets cannot hold what is sent ahead of the reader.
  const Path clip = MakeClip({.name = "legacy_stall.ts",
                              .options = "-c:v mpeg2video -q:v 1 -g 1 -c:a aac",
                              .frames = 500,
                              .audioChannels = 2});
  test::ScratchDir scratch;
  scratch.Copy(clip, "clip.ts");
  test::HttpServer server(scratch.Root());
  ASSERT_EQ(Open(server.WideUrl("clip.ts")), S_OK);
  server.StallAt(std::filesystem::file_size(clip) / 2);
  ASSERT_EQ(input.Play(), S_OK);
  ASSERT_TRUE(server.WaitUntilStalled());
  ASSERT_TRUE(receiver->WaitUntil([&] { return !receiver->frames[u"Video"].empty(); }));
  const auto before = std::chrono::steady_clock::now();
  input.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
  server.Resume();
}

TEST_F(LegacyInputTest, RefusesWhatItCannotPlay) {
  EXPECT_EQ(Open(Path("/nonexistent/clip.mov")), kErrPathNotFound);
  EXPECT_FALSE(input.IsOpen());
  EXPECT_EQ(input.Play(), E_UNEXPECTED);
  // A URL is never a pattern of files.
  EXPECT_EQ(Open(std::u16string(u"http://127.0.0.1:1/*.png")), kErrCannotOpen);
}

}  // namespace
}  // namespace drevo
