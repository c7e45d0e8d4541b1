/*
 * Checks how times, frame rates, stream formats and options pass between the library's own records
 * and FFmpeg's structures. Some tests encode a short clip and probe it; others fill in a bare
 * stream by hand, so that each value behind a result can be set alone. Times count units of 100
 * ns, and the marker for no time survives conversion. Packets and frames are also checked for what
 * they share: a format record while the stream stays the same, a buffer while nobody else holds
 * it.
 */
#include <gmock/gmock.h>

#include <cmath>

#include "media/context_base.h"
#include "media/ffmpeg/codec_lookup.h"
#include "media/ffmpeg/decoded_frame.h"
#include "media/ffmpeg/format_mapping.h"
#include "media/ffmpeg/open_input.h"
#include "media/ffmpeg/props_dictionary.h"
#include "media/ffmpeg/startup.h"
#include "media/format/aspect.h"
#include "props/props.h"
#include "support/clip.h"

namespace drevo {
namespace {

using testing::FieldsAre;

// Makes the clip, opens it and reads ahead until its streams are known. Failure is thrown, because
// a fatal gtest assertion cannot be used in a function that returns a value. The streams belong to
// the returned context, so a caller has to hold on to it while using them.
ComPtr<AVFormatContextFFM> Probe(const test::ClipRecipe& recipe) {
  InitMediaLibrariesOnce();
  ComPtr<AVFormatContextFFM> holder = AVFormatContextFFM::Create();
  if (OpenFormatInput(*holder, test::MakeClip(recipe).u16string(), nullptr, {}) < 0 ||
      holder->FindStreamInfoWithTimeout(nullptr, 0) < 0) {
    throw std::runtime_error("cannot open " + recipe.name);
  }
  return holder;
}

// Gives a test a context without a file and one stream whose fields the test sets itself. The
// context owns `stream_`; `holder_` is initialised before the constructor body, which needs it.
class HandBuiltStream : public testing::Test {
 protected:
  HandBuiltStream() {
    holder_->AllocContext();
    // Closing such a context as if FFmpeg had opened it would crash.
    holder_->Get()->iformat = av_find_input_format("mov");
    stream_ = avformat_new_stream(holder_->Get(), nullptr);
  }

  const ComPtr<AVFormatContextFFM> holder_ = AVFormatContextFFM::Create();
  AVStream* stream_;
};

// Without a usable time base, stamps count microseconds: -15 units of 100 ns are -1.5 of them and
// round to -2, and stamp 3 under 1/0 is 30 units.
TEST(TimeBase, RoundsHalfAwayAndDoesNotOverflow) {
  EXPECT_EQ(Time100nsToTimeBase(kSecond, {1, 90000}), 90000);
  EXPECT_EQ(Time100nsToTimeBase(-15), -2);
  EXPECT_EQ(TimestampTo100ns(3, {1, 0}), 30);
  // Multiplied out first, this is about 8 * 10^22, far beyond 64 bits, although the result fits.
  EXPECT_EQ(TimestampTo100ns(int64_t{30000} << 28, {1001, 30000}), 1001 * kSecond << 28);
  EXPECT_EQ(TimestampTo100ns(kNoTime, {1, 25}), kNoTime);

  // The result is the length of a frame in seconds, so 12.5 gives 10000/125000. Zero and NaN fall
  // back to 1/25. The flag in the call after the loop turns the fraction over into a rate.
  const std::tuple<double, int, int> rates[] = {
      {25, 1, 25}, {29.97, 1001, 30000}, {12.5, 10000, 125000}, {0.004, 10000, 40}, {0, 1, 25}, {NAN, 1, 25},
  };
  for (const auto& [rate, num, den] : rates) EXPECT_THAT(FrameRateToRational(rate), FieldsAre(num, den)) << rate;
  EXPECT_THAT(FrameRateToRational(59.94, true), FieldsAre(60000, 1001));
}

// Each time lies at or after the time written for its stamp and before the next one's, also where a stamp's time lies a
// third of a unit past a whole one (29.97's, 23.976's and 59.94's frames) or at a half, and for stamps finer than
// the unit.
TEST(TimeBase, GivesTheLastStampWrittenAtOrBeforeATime) {
  // The two finest bases put 2 and 100 stamps into one unit, so several stamps share a time and
  // the last of them is wanted.
  const AVRational timeBases[] = {{1001, 30000}, {1001, 24000}, {1001, 60000}, {1, 25},         {1, 90000}, {1, 1000},
                                  {1, 48000},    {1, 44100},    {1, 20000000}, {1, 1000000000}, {}};
  for (const AVRational timeBase : timeBases) {
    // The window around zero reaches negative times, where rounding down and rounding towards zero
    // differ; 1001000 is stamp 3 of 29.97, and 36 hours gives large stamps.
    for (const Time around : {Time{0}, Time{1001000}, Time{36} * 3600 * kSecond}) {
      for (Time time = around - 2000; time <= around + 2000; ++time) {
        const int64_t stamp = LastTimestampAtOrBefore(time, timeBase);
        // A fatal assertion ends the test at the first bad time instead of reporting up to 132,033
        // of them.
        ASSERT_LE(TimestampTo100ns(stamp, timeBase), time) << timeBase.num << "/" << timeBase.den << " at " << time;
        ASSERT_GT(TimestampTo100ns(stamp + 1, timeBase), time) << timeBase.num << "/" << timeBase.den << " at " << time;
      }
    }
  }
  // Stamp 3 of 29.97's is written as 1001000 exactly, stamp 5 as 1668333 for 1668333.33, and 2 of 1/20000000 is 1.
  EXPECT_EQ(LastTimestampAtOrBefore(1001000, {1001, 30000}), 3);
  EXPECT_EQ(LastTimestampAtOrBefore(1668333, {1001, 30000}), 5);
  EXPECT_EQ(LastTimestampAtOrBefore(1668332, {1001, 30000}), 4);
  // Stamp 1 is half a unit and rounds up to 1, stamp 2 is 1 exactly, and stamp 3 already rounds to
  // 2.
  EXPECT_EQ(LastTimestampAtOrBefore(1, {1, 20000000}), 2);
  EXPECT_EQ(LastTimestampAtOrBefore(kNoTime, {1, 25}), kNoTime);
  EXPECT_EQ(LastTimestampAtOrBefore(kSecond, {-1, 25}), kNoTime);
}

TEST(DetectStreamFrameRate, FindsTheNtscRateOfRealFiles) {
  const struct {
    std::string name, options;
    bool codecKnowsIt;
  } clips[] = {
      {"a.ts", "-c:v libx264", true},     {"a.mp4", "-c:v libx264", true},
      {"a.mpg", "-c:v mpeg2video", true}, {"a.mp4", "-c:v libx265 -x265-params log-level=0", true},
      {"a.mov", "-c:v mjpeg", false},     {"a.webm", "-c:v libvpx", false},
  };
  for (const auto& clip : clips) {
    const auto holder = Probe({.name = clip.name, .options = clip.options, .frames = 30, .rate = "30000/1001"});
    EXPECT_NEAR(DetectStreamFrameRate(holder->Stream(0)), 29.97, 0.001) << clip.options;
    // The flag puts the codec's own timing first. MJPEG and VP8 streams carry no frame rate, so
    // their clips leave it off.
    EXPECT_NEAR(DetectStreamFrameRate(holder->Stream(0), 1, clip.codecKnowsIt), 29.97, 0.001) << clip.options;
  }
  EXPECT_EQ(DetectStreamFrameRate(nullptr, 7), 7);
}

TEST_F(HandBuiltStream, PrefersABroadcastRateToAUsualOne) {
  stream_->time_base = {1, 200};
  // With only the time base to go by, the rate is its inverse.
  EXPECT_EQ(holder_->DetectFrameRate(*stream_), 200);
  // 96 ticks a second at 2 ticks a frame make 48, which goes before the 200 of the time base.
  holder_->SetCodecTiming(*stream_, {{1, 96}, 2});
  EXPECT_EQ(holder_->DetectFrameRate(*stream_), 48);
  stream_->avg_frame_rate = {24, 1};
  stream_->r_frame_rate = {25, 1};
  // The average rate goes before both the codec's 48 and `r_frame_rate`; the flag in the next call
  // brings the codec's back to the front.
  EXPECT_EQ(holder_->DetectFrameRate(*stream_), 24);
  EXPECT_EQ(holder_->DetectFrameRate(*stream_, 1, true), 48);
}

// The shape is normally the size times the sample aspect: 720 * 16 to 576 * 15 is 4:3. The sizes
// 1440x1080 and 960x720 give 16:9 even though their sample aspects would make 4:3 and 1:1.
// 1920x1088 without a sample aspect is taken as 1080 rows, and 100003/50000 is rounded to 2:1.
TEST_F(HandBuiltStream, GivesAspectAndTableFormat) {
  const struct {
    int width, height;
    AVRational sampleAspect;
    Aspect aspect;
    int32_t formatId;
  } cases[] = {
      {720, 576, {16, 15}, {4, 3}, eMVF_PAL},
      {720, 576, {64, 45}, {16, 9}, eMVF_PAL_16x9},
      {1920, 1088, {0, 1}, {16, 9}, eMVF_HD1080_50i},
      {1440, 1080, {1, 1}, {16, 9}, 0},
      {960, 720, {3, 4}, {16, 9}, 0},
      {1000, 1000, {100'003, 50'000}, {2, 1}, 0},
      {0, 0, {1, 1}, {0, 0}, 0},
  };
  // 25.001 has to come out as exactly 25.
  stream_->avg_frame_rate = {25001, 1000};
  stream_->codecpar->field_order = AV_FIELD_TT;
  for (const auto& c : cases) {
    stream_->codecpar->width = c.width;
    stream_->codecpar->height = c.height;
    stream_->sample_aspect_ratio = c.sampleAspect;
    VideoFormatDesc video;
    FillVideoFormatFromStream(video, *stream_, nullptr);
    EXPECT_THAT(std::tuple(AspectOf(video), video.formatId, video.rate), FieldsAre(c.aspect, c.formatId, 25))
        << c.width;
  }
}

TEST(FormatMapping, NamesCodecsAndLayouts) {
  uint32_t tag = 0;
  EXPECT_EQ(CodecIdFromName("h264", &tag), AV_CODEC_ID_H264);
  // The first four characters of a longer name are enough, and the tag may come back in either
  // letter case.
  EXPECT_EQ(CodecIdFromName("xvid and more", &tag), AV_CODEC_ID_MPEG4);
  EXPECT_THAT(tag, testing::AnyOf(MakeFourcc("xvid"), MakeFourcc("XVID")));
  EXPECT_EQ(CodecIdFromName(""), AV_CODEC_ID_NONE);
  EXPECT_EQ(CodecIdFromName("~~"), AV_CODEC_ID_NONE);

  // The pixel format is read from a real ProRes 4444 stream, so the case follows whatever format
  // FFmpeg reports for it.
  const auto prores =
      Probe({.name = "a.mov", .options = "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le", .frames = 1});
  const std::tuple<int, uint32_t, bool> formats[] = {
      {prores->Stream(0)->codecpar->format, kFourccARGB32, false},
      {AV_PIX_FMT_YUV422P10LE, kFourccHDYC, false},
      {AV_PIX_FMT_GBRP12LE, kFourccRGB32, true},
      {AV_PIX_FMT_YUV420P, kFourccUYVY, true},
      {AV_PIX_FMT_VAAPI, 0, true},
      {FourccToPixelFormat(kFourccV210), kFourccV210, false},
  };
  for (const auto& [pixelFormat, fourcc, converts] : formats) {
    // Starts as the opposite of the expected answer, so a call that leaves the flag alone fails.
    bool needsConversion = !converts;
    EXPECT_EQ(PixelFormatToFourcc(pixelFormat, &needsConversion), fourcc);
    EXPECT_EQ(needsConversion, converts);
  }
}

TEST(MPacket, SharesItsStreamFormatUntilTheStreamChanges) {
  const auto holder = Probe({.name = "a.ts", .options = "-c:v libx264 -aspect 16:9"});
  const auto read = [&] {
    ComPtr<MPacket> packet = MPacket::Create();
    EXPECT_EQ(holder->ReadFrame(packet->Av(), 0), 0);
    EXPECT_EQ(packet->SetStreamInfo(*holder), S_OK);
    return packet;
  };
  const ComPtr<MPacket> first = read();
  const MStreamFormat& format = first->Format();
  EXPECT_THAT(std::tie(format.codecName, format.width, format.aspectX, format.aspectY, format.frameRate),
              FieldsAre("h264", 160, 16, 9, 25));
  EXPECT_EQ(read()->SharedFormat(), first->SharedFormat());
  // One changed bit in the codec's setup data has to bring a new record.
  holder->Stream(0)->codecpar->extradata[5] ^= 1;
  EXPECT_NE(read()->SharedFormat(), first->SharedFormat());

  const ComPtr<MPacket> clone = first->Clone();
  // FFmpeg starts an MPEG-TS file more than a second after zero, which gives the clone an offset
  // to remove. The second removal finds none left and says so.
  EXPECT_GT(clone->PresentationTime(), kSecond);
  EXPECT_TRUE(clone->RemoveStartOffset());
  EXPECT_FALSE(clone->RemoveStartOffset());
  EXPECT_EQ(clone->PresentationTime(), 0);
  EXPECT_TRUE(clone->IsKeyFrame() && std::ranges::equal(clone->Payload(), first->Payload()));
}

TEST_F(HandBuiltStream, IsFilledFromARecordAndGivesItBack) {
  const uint8_t header[] = {1, 2, 3};
  MStreamFormat format{MediaType::kVideo, Extradata(header), {0, 0}, 720, 576, 4, 3};
  format.codecName = "mpeg2video";
  ASSERT_EQ(FillStreamFromFormat(format, *stream_), S_OK);
  const AVCodecParameters& codec = *stream_->codecpar;
  // The record holds the shape of the picture, the stream that of a pixel: 4:3 divided by 720:576
  // is 16:15.
  EXPECT_THAT(stream_->sample_aspect_ratio, FieldsAre(16, 15));
  EXPECT_THAT(stream_->time_base, FieldsAre(1, kSecond));
  // The last of the zeroed padding bytes that FFmpeg requires after the 3 bytes of data.
  EXPECT_EQ(codec.extradata[2 + AV_INPUT_BUFFER_PADDING_SIZE], 0);

  MStreamFormat back = *holder_->GetStreamFormat(*stream_);
  EXPECT_THAT(std::tuple(back.CodecId(), back.aspectX, back.aspectY), FieldsAre(AV_CODEC_ID_MPEG2VIDEO, 4, 3));
  const AVCodec* decoder = avcodec_find_decoder(codec.codec_id);
  EXPECT_FALSE(IsStreamFormatChanged(back, decoder, &codec));
  EXPECT_TRUE(IsStreamFormatChanged(back, avcodec_find_decoder(AV_CODEC_ID_H264), &codec));
  back.extradata = Extradata(std::span(header, 2));
  EXPECT_TRUE(IsStreamFormatChanged(back, decoder, &codec));
  // The edits to `back` add up. Empty extradata and a width of 0 count as unknown rather than
  // different, but a height of 480 against 576 is still a change.
  back.extradata = {};
  back.width = 0;
  EXPECT_FALSE(IsStreamFormatChanged(back, decoder, &codec));
  back.height = 480;
  EXPECT_TRUE(IsStreamFormatChanged(back, decoder, &codec));

  // A name without a codec is kept as a tag, first character in the highest byte and the rest
  // filled with zero: 7E 61 62 00.
  format.codecName = "~ab";
  FillStreamFromFormat(format, *stream_);
  EXPECT_THAT(std::tie(codec.codec_id, codec.codec_tag), FieldsAre(AV_CODEC_ID_NONE, 0x7E616200));
}

TEST(MFrameFFM, KeepsAPictureThatFitsAndNobodyShares) {
  const ComPtr<MFrameFFM> frame = MFrameFFM::Create();
  // The row length of 1536 exceeds 720 * 2 = 1440, so the frame must take it over instead of
  // working out its own.
  const VideoFormatDesc video{0, kFourccHDYC, 720, 576, 1536, kScanTopFirst, 4, 3};
  ASSERT_EQ(frame->AllocPicture(video), S_OK);
  const AVFrame& picture = frame->Av();
  EXPECT_THAT(
      std::tie(picture.linesize[0], picture.top_field_first, picture.color_primaries, picture.sample_aspect_ratio),
      FieldsAre(1536, 1, AVCOL_PRI_BT709, FieldsAre(16, 15)));

  const uint8_t* first = picture.data[0];
  frame->AllocPicture(video);
  EXPECT_EQ(picture.data[0], first);
  // The clone holds a second reference to the buffer. The next allocation has to take another
  // buffer, or writing to the frame would change the clone's picture.
  const AVFramePtr shared(av_frame_clone(&picture));
  frame->AllocPicture(video);
  EXPECT_NE(picture.data[0], first);
  EXPECT_EQ(frame->AllocPicture({.fourcc = kFourccV210, .width = 48, .height = 2}), kErrUnsupportedFormat);
}

// The same names serve first as the list to skip, where an empty list of wanted names admits every
// option, and then as the wanted list. `Loop` is matched by `loop`, and an absent name adds
// nothing to the count.
TEST(PropsToAVDictionary, CopiesListedOrUnskippedOptions) {
  const XMLNodePtr node = CreateNode(u"options");
  Set(node, u"probesize", 32);
  Set(node, u"Loop", true);
  Set(node, u"a::b", u"\u00E9");
  constexpr std::u16string_view kNames[] = {u"loop", u"a::b", u"absent"};

  Dictionary all;
  all.Set("probesize", "first");
  // The option is counted even though the flag keeps the value set before.
  EXPECT_EQ(PropsToAVDictionary(node, all, {}, kNames, AV_DICT_DONT_OVERWRITE), 1);
  EXPECT_STREQ(all.Find("probesize"), "first");
  Dictionary listed;
  EXPECT_EQ(PropsToAVDictionary(node, listed, kNames), 2);
  EXPECT_STREQ(listed.Find("a::b"), "\xC3\xA9");
}

TEST(ContextKindName, MarksLiveSources) {
  // The live flag adds a suffix to the name of the kind it is combined with.
  EXPECT_EQ(ContextKindName(kContextFFmpeg | kContextLive), u"FFM(Live)");
  EXPECT_EQ(ContextKindName(kContextGrowingComplete), u"PWR-Close");
  EXPECT_EQ(ContextKindName(200), u"MPEG-TS");
}

}  // namespace
}  // namespace drevo
