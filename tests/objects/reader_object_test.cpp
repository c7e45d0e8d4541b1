// What a host cannot reach through the module: the platform's own classes, and a reader that stands alone.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <utility>

#include "host/host.h"
#include "media/ffmpeg/startup.h"
#include "objects/reader/inner_source.h"
#include "objects/reader/output_options.h"
#include "objects/reader/sx_reader.h"
#include "platform/com/class_table.h"
#include "support/clip.h"
#include "support/frame_probe.h"
#include "support/http_server.h"

namespace drevo {
namespace {

using namespace test;

// Uncompressed pictures and 16-bit stereo sound, with the frame rate as the only thing a test
// varies.
Path Clip(const std::string& rate = "25") {
  return MakeClip({.options = "-c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le", .rate = rate, .audioChannels = 2});
}

// Builds an options node from pairs such as "a=1 b=2", the form in which the tests below write
// their settings.
XMLNodePtr NodeOf(std::u16string_view pairs) {
  const XMLNodePtr node = CreateNode(u"options");
  ParseAttributes(node, pairs);
  return node;
}

/// Gives a frame back only for every third that it takes, as one that lowers the rate would.
struct ThinningConverter final : ComObject<IPlatformConverter> {
  HRESULT Convert(const char16_t* asyncId, IPlatformFrame* frame, const FormatDescriptor*, IPlatformFrame** converted,
                  int32_t*, const char16_t* options) override {
    // Both texts must be non-null here. They are joined as id, colon, options, which is the form
    // that the test compares.
    lastCall = asyncId + std::u16string(u":") + options;
    // A frame whose painted number is not 2, 5, 8 and so on is taken with S_OK and no output,
    // which tells the caller to feed the next one.
    return PaintedNumber(frame) % 3 == 2 ? ComPtr(frame).CopyTo(converted) : S_OK;
  }
  static inline std::u16string lastCall;
};

/// Stands for the platform's reader. It gives no frame, but remembers what it was asked for.
struct SbeReader final : ISxSourceImplAsync<> {
  // The comparison respects case on purpose of the tests: "live.SBE" is accepted while "movie.sbe"
  // fails. S_FALSE from here means that no name was passed.
  HRESULT Open(const char16_t* name, const char16_t*) override {
    return !name ? S_FALSE : ViewOf(name).ends_with(u".SBE") ? S_OK : E_FAIL;
  }
  HRESULT GetFormat(FormatDescriptor*) override { return S_OK; }
  HRESULT GetDuration(double* seconds) override { return *seconds = 77, S_OK; }
  HRESULT GetFileName(BSTR*) override { return S_OK; }
  HRESULT BreakWait() override { return S_FALSE; }
  HRESULT Close() override { return ++closes, S_OK; }
  // The query is kept for the test to look at, and kErrDevice marks the answer as coming from this
  // reader.
  HRESULT SourceFrameGet(FrameQuery query, ComPtr<IPlatformFrame>&) override { return lastQuery = query, kErrDevice; }

  // Static, because the class table creates the reader and the test never holds the instance. The
  // count therefore runs on across instances.
  static inline int closes = 0;
  static inline FrameQuery lastQuery;
};

class ReaderObject : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitMediaLibrariesOnce();
    RegisterHostClasses();
  }

  // Checks the result of the call and returns the number painted into the picture, or
  // kNoFrameNumber when no frame came, so one line can test both.
  int NumberAt(int index, const char16_t* hints, HRESULT expected = S_OK, const FormatDescriptor& format = {}) {
    ComPtr<IUnknown> frame;
    EXPECT_EQ(reader->GetFrameAtIndexAs(&format, index, kWaitForever, frame.Put(), hints), expected);
    return PaintedNumber(frame.As<IPlatformFrame>().Get());
  }

  // Declared before the reader, which is constructed with it. Tests also read this node to see
  // what the reader wrote into it.
  const XMLNodePtr options = NodeOf(u"scaling_quality=best");
  const ComPtr<CCoSxReader> reader = MakeComObject<CCoSxReader>(options);
};

TEST_F(ReaderObject, FeedsAConverterUntilItGivesAFrame) {
  RegisterBuiltInClass(CLSID_PlatformConverter, CreateComObject<ThinningConverter>);
  ASSERT_EQ(reader->Open(Clip().u16string().c_str(), nullptr), S_OK);
  const FormatDescriptor same = {.video = {.fourcc = kFourccUYVY}, .audio = {2, 48000, 16}};
  const FormatDescriptor other = {.audio = {1, 48000, 16}};

  // The format asked for is what the clip already has, so the frame comes straight through and the
  // converter's last call stays empty.
  EXPECT_EQ(NumberAt(3, nullptr, S_OK, same), 3);
  EXPECT_EQ(ThinningConverter::lastCall, u"");
  // Frames 3 and 4 are swallowed and 5 is given back, so a request for 3 yields 5.
  EXPECT_EQ(NumberAt(3, nullptr, S_OK, other), 5);
  // In reverse the feeding goes down instead: 10 and 9 are swallowed, 8 is given back.
  EXPECT_EQ(NumberAt(10, u"reverse=true async_id=x scaling_quality=worst", S_OK, other), 8);
  // The quality set in the reader's own options wins over the one in the hints, while the other
  // hints are passed on.
  EXPECT_EQ(ThinningConverter::lastCall,
            u"x: reverse='true' async_id='x' scaling_quality='best' rate='-1.0' async=true");
  // Without waiting, the reader doesn't go on to frame 4: frame 3 gives nothing and the call ends
  // with S_FALSE.
  EXPECT_EQ(NumberAt(3, u"convert.no_wait=true", S_FALSE, other), kNoFrameNumber);
  NumberAt(-1, u"repeat_last=true", kErrTryAgain, other);
  // Frame 24 is swallowed, and the next number that the converter would give back is 26.
  NumberAt(24, nullptr, kErrTryAgain, other);
}

TEST_F(ReaderObject, HandsSbeFilesToThePlatformsReaderWhenThereIsOne) {
  const ScratchDir folder;
  const std::u16string movie = folder.Copy(Clip(), "movie.sbe").u16string();
  // No platform reader is registered yet, so this file is opened by the reader itself.
  ASSERT_EQ(reader->Open(movie.c_str(), nullptr), S_OK);
  RegisterBuiltInClass(CLSID_SbeReader, CreateComObject<SbeReader>);

  ASSERT_EQ(reader->Open(u"part*.sbe", nullptr), S_FALSE);
  EXPECT_EQ(TryGet<bool>(options, u"info::play_while_rec"), false);
  ASSERT_EQ(reader->Open(u"live.SBE", nullptr), S_OK);
  EXPECT_EQ(TryGet<bool>(options, u"info::play_while_rec"), true);
  double seconds = 0;
  reader->GetDuration(&seconds);
  EXPECT_EQ(seconds, 77);
  EXPECT_EQ(reader->BreakWait(), S_FALSE);
  EXPECT_EQ(reader->SetValue(u"audio_track", u"1"), S_OK);
  EXPECT_FALSE(HasAttr(options, u"audio_track")) << "it went to the other reader";

  ComPtr<IUnknown> frame;
  EXPECT_EQ(reader.As<ISxSourceVB6>()->GetFrame(nullptr, 1.5, 40, frame.Put(), nullptr), kErrDevice);
  // A wait in milliseconds is scaled to the unit of Time on its way to the other reader.
  EXPECT_EQ(std::pair(SbeReader::lastQuery.seconds, SbeReader::lastQuery.wait), std::pair(1.5, 40 * kMillisecond));
  reader.As<ISxSourceVB6>()->GetFrame(nullptr, 1.5, -1, frame.Put(), nullptr);
  // A negative wait must stay -1 and not be scaled, or it would no longer mean the same to the
  // other reader.
  EXPECT_EQ(SbeReader::lastQuery.wait, -1);

  ASSERT_EQ(reader->Open(movie.c_str(), nullptr), S_OK) << "which that reader refuses";
  EXPECT_EQ(NumberAt(4, nullptr), 4);
  EXPECT_EQ(SbeReader::closes, 2);
  // The registration is not tied to the fixture, so it is taken back here for the tests that
  // follow.
  RegisterBuiltInClass(CLSID_SbeReader, nullptr);
}

/// Stands for a platform's reader whose open waits on a mount that does not answer, until a break reaches it.
struct HangingSbeReader final : ISxSourceImplAsync<> {
  HRESULT Open(const char16_t*, const char16_t*) override {
    entered.set_value();
    // The limit keeps a missing break from hanging the test run: the open then ends with S_OK, and
    // the E_ABORT check fails.
    return broken.wait_for(std::chrono::seconds(20)) == std::future_status::ready ? E_ABORT : S_OK;
  }
  HRESULT GetFormat(FormatDescriptor*) override { return S_OK; }
  HRESULT GetDuration(double*) override { return S_OK; }
  HRESULT GetFileName(BSTR*) override { return S_OK; }
  HRESULT BreakWait() override {
    // A promise can be set only once and throws the second time. The flag lets BreakWait and Close
    // both arrive in one round.
    if (!std::exchange(breaks, true)) brake.set_value();
    return S_OK;
  }
  HRESULT Close() override { return BreakWait(); }
  HRESULT SourceFrameGet(FrameQuery, ComPtr<IPlatformFrame>&) override { return kErrDevice; }

  static inline std::promise<void> entered;
  static inline std::promise<void> brake;
  static inline std::future<void> broken;
  static inline bool breaks = false;
};

// BreakWait and Close reach the open of an "sbe" file in the platform's reader as they reach any other open.
TEST_F(ReaderObject, ABreakEndsTheOpenOfAnSbeFileInThePlatformsReader) {
  RegisterBuiltInClass(CLSID_SbeReader, CreateComObject<HangingSbeReader>);
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "Close" : "BreakWait");
    // Promises and futures serve a single round, so all of them are replaced before the next open
    // starts.
    HangingSbeReader::entered = {};
    HangingSbeReader::brake = {};
    HangingSbeReader::broken = HangingSbeReader::brake.get_future();
    HangingSbeReader::breaks = false;
    // The future is taken before the other thread starts, as that thread sets the promise.
    std::future<void> entered = HangingSbeReader::entered.get_future();
    auto opened = std::async(std::launch::async, [&] { return reader->Open(u"live.SBE", nullptr); });
    // The break must come while the open is inside the platform's reader; sent earlier, it would
    // test something else.
    entered.wait();
    byClose ? reader->Close() : reader->BreakWait();
    EXPECT_EQ(opened.get(), E_ABORT);
    // Closes in both rounds, so the second starts from a closed reader even though the first only
    // broke the wait.
    reader->Close();
  }
  RegisterBuiltInClass(CLSID_SbeReader, nullptr);
}

TEST_F(ReaderObject, WaitFramesCarrySilenceForTheirOwnDuration) {
  ASSERT_EQ(reader->Open(Clip("50").u16string().c_str(), nullptr), S_OK);
  // Shows frame 7 first, so that there is a last picture for the wait frames to repeat.
  NumberAt(7, nullptr);
  const ScratchDir empty;
  // The folder is empty, so the stream asked for below is not there and the reader has only wait
  // frames to give.
  const HttpServer server(empty.Root());
  ASSERT_EQ(reader->Open(server.WideUrl("a.ts").c_str(), u"network.open_async=true network.open_image=LAST"), S_OK);
  for (int count = 1; count <= 3; ++count) {
    ComPtr<IUnknown> object;
    ASSERT_EQ(reader->GetNextFrame(0, object.Put(), nullptr), S_OK);
    const ComPtr<IPlatformFrame> frame = object.As<IPlatformFrame>();
    EXPECT_EQ(PaintedNumber(frame.Get()), 7);
    // Wait frames run on at the rate of the last clip: at 50 a second they start at 20, 40 and 60
    // ms.
    EXPECT_EQ(InfoOf(*frame).time.start, count * kSecond / 50);
    // One fiftieth of a second at 48 kHz is 960 samples, at 4 bytes for 16-bit stereo.
    EXPECT_TRUE(AudioOf(*frame) == Bytes(960 * 4));
  }
}

// The scheme is matched without regard to case. E_ABORT stands for the broken wait, and for http
// and plain paths even a timeout or a lost connection doesn't count.
TEST(ConnectionLost, IsAnyFailureOfUdpAndRtmpButABrokenWait) {
  EXPECT_TRUE(IsConnectionLost(u"RTMP://host/live", kErrEndOfStream));
  EXPECT_FALSE(IsConnectionLost(u"udp://host:1", E_ABORT));
  EXPECT_FALSE(IsConnectionLost(u"http://host/a.ts", kErrTimeout));
  EXPECT_FALSE(IsConnectionLost(u"/a.ts", kErrConnectionLost));
}

// The login ends at the last @ before the path, so a password with an @ in it goes completely,
// while an @ in the path is kept.
TEST(AttemptsCaption, LeavesOutWhoLogsIn) {
  EXPECT_EQ(AttemptsCaption(u"rtsp://me:p@ss@cam:554/a@1", 3),
            u"Open network stream:\nrtsp://cam:554/a@1\nAttempts: 3");
  EXPECT_EQ(AttemptsCaption(u"http://host/a@1", 0), u"Open network stream:\nhttp://host/a@1\nAttempts: 0");
}

TEST(OutputVideoFormat, IsReadFromEitherSpellingOfItsOptions) {
  const auto read = [](std::u16string_view pairs) { return ReadOutputVideoFormat(NodeOf(pairs)); };
  // Words that are not known leave their fields at the defaults instead of failing.
  EXPECT_EQ(read(u"interlace=sideways format_3d=4D video_format=pal"), VideoFormatDesc());

  const VideoFormatDesc pal = read(u"video_format=eMVF_PAL colorspace=rgb32 aspect-ratio=16:9 interlace=INVERSE");
  EXPECT_EQ(std::tuple(pal.width, pal.rate, pal.fourcc, pal.aspectX, pal.scan),
            std::tuple(720, 25.0, kFourccRGB32, 16, 4));
  // pixel_format wins over colorspace: 100 pixels of YUY2 take 200 bytes, where rgb32 would take
  // 400.
  EXPECT_EQ(read(u"pixel_format=YUY2 colorspace=rgb32 width=100 height=50").rowBytes, 200);
  EXPECT_EQ(read(u"scale_type=none keep-aspect=crop").scaleType, kScaleIgnoreAspect);
  // A known scale_type wins, as above, but an unknown one is skipped and keep-aspect decides.
  EXPECT_EQ(read(u"scale_type=odd keep-aspect=letter-box").scaleType, kScaleLetterBox);
  EXPECT_EQ(read(u"format_3d=3d-sbs").layout3D, 0x1200u);
}

}  // namespace
}  // namespace drevo
