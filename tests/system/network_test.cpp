// Network sources that stall, come late, and go away and return.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "support/clip.h"
#include "support/http_server.h"
#include "system/host.h"
#include "system/loaded_module.h"
#include "system/udp_sender.h"

namespace drevo::test {
namespace {

using namespace std::chrono_literals;

// At the default 25 frames a second this is 100 seconds of stream. With the 5000 that the UDP test
// passes as the first number, the pictures count from 5000 to 7499 and share none with those from
// 0 to 2499, so a picture's number tells which sender it came from.
constexpr int kStreamFrames = 2500;

Path StreamClip(int firstNumber = 0) {
  return MakeClip({.name = "stream.ts",
                   .options = "-c:v mpeg2video -g 12 -q:v 12",
                   .frames = kStreamFrames,
                   .width = 64,
                   .height = 48,
                   .firstNumber = firstNumber});
}

// Uncompressed pictures take the same number of bytes each, so a server that stalls at half the
// file holds back roughly the last 50 of the 100 frames. The faststart flag puts the index ahead
// of the pictures; behind them, it would be out of reach of a stalled open.
Path WebClip() {
  return MakeClip({.name = "web.mov", .options = "-c:v rawvideo -pix_fmt uyvy422 -movflags faststart", .frames = 100});
}

// Tells a wait frame by its format alone. That works because the clips here are small progressive
// ones, far from 1080 lines at 59.94 fields.
bool IsBlankWaitFrame(const Delivery& frame) { return frame.Info().videoFormat.formatId == eMVF_HD1080_5994i; }

/// Asks for frames until one is `wanted`.
Delivery FirstThat(Host& host, const std::function<bool(const Delivery&)>& wanted) {
  // The frame that ends the search is used up, so the next request goes on behind it. A search
  // that runs out of time records a failure and still returns the last delivery, and the test goes
  // on with that.
  Delivery frame;
  EXPECT_TRUE(Eventually([&] { return wanted(frame = host.Next()); })) << std::hex << frame.result;
  return frame;
}

// Members are built in this order and destroyed in reverse: the clip needs its folder, the server
// the folder's root, the address the server. The host comes last so that its reader is gone before
// the server and the files it reads from.
class Http : public testing::Test {
 protected:
  ScratchDir folder;
  const Path clip = folder.Copy(WebClip());
  HttpServer server{folder.Root()};
  const std::string url = server.Url("web.mov");
  Host host;
};

TEST_F(Http, AStallEndsInATimeoutABreakOrAClose) {
  server.StallAt(file_size(clip) / 2);
  // The large max_wait keeps the connection from being given up, as the 1000 in the next test has
  // it. What ends a request here is then its own limit, a break or a close.
  ASSERT_EQ(host.OpenReader(url, "read_url.max_wait=600000 network.buffer_min=0"), S_OK);
  EXPECT_EQ(NumbersOf(host.ReadOn(30)), Range(0, 30));

  // Frames from 30 up to the stall still arrive, so the failure has to be searched for, and it
  // must come at the request's limit, not after some longer wait inside the reader.
  host.wait = 100 * kMillisecond;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FirstThat(host, [](const Delivery& frame) { return Failed(frame.result); }).result, kErrTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  host.wait = kWaitForever;
  // Frame 90 lies behind the stall. The break is repeated every 5 ms because a single one could
  // come before the request has begun to wait.
  auto broken = std::async([&] { return host.AtIndex(90).result; });
  while (broken.wait_for(5ms) == std::future_status::timeout) host.reader->BreakWait();
  EXPECT_EQ(broken.get(), E_ABORT);

  auto closed = std::async([&] { return host.AtIndex(90).result; });
  // Still pending after 50 ms, the request is taken to be inside its wait, so Duration and Close
  // below are both called against a waiting request.
  EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout);
  EXPECT_GT(host.Duration(), 0) << "a request that waits holds up no other call";
  EXPECT_EQ(host.reader->Close(), S_OK);
  EXPECT_TRUE(Failed(closed.get()));
}

// The request that meets the break waits for the new connection, and answers kErrTimeout at its limit, not the last
// frame again as if the source had ended; requests meanwhile get wait frames.
TEST_F(Http, ALostConnectionResumesWithTheNextFrame) {
  server.StallAt(file_size(clip) / 2);
  ASSERT_EQ(host.OpenReader(url, "read_url.max_wait=1000 network.buffer_min=0"), S_OK);
  // Long enough for one request to see the connection given up and still wait on to its own limit.
  host.wait = 3 * kSecond;
  std::vector<Delivery> frames;
  Delivery frame;
  while ((frame = host.Next()).result == S_OK) frames.push_back(frame);
  const int received = static_cast<int>(frames.size());
  ASSERT_GT(received, 30);
  EXPECT_EQ(NumbersOf(frames), Range(0, received));
  EXPECT_EQ(frame.result, kErrTimeout) << std::hex << frame.result << ", where the last frame came again";
  EXPECT_TRUE(IsBlankWaitFrame(host.Next()));

  server.Resume();
  // Wait frames may go on for a while after the server resumes. If 50 frames came before the
  // break, the first real one is 50 and the rest are 51 to 99, which is 99 - 50 = 49 frames: none
  // lost, none twice.
  EXPECT_EQ(FirstThat(host, std::not_fn(IsBlankWaitFrame)).Number(), received);
  EXPECT_EQ(NumbersOf(host.ReadOn()), Range(received + 1, 99 - received));
}

TEST_F(Http, ClosingAStalledPlayerReturns) {
  server.StallAt(file_size(clip) / 2);
  ASSERT_EQ(host.OpenPlayer(url, "read_url.max_wait=600000 network.buffer_min=0"), S_OK);
  host.player->Play();
  host.receiver.Take(30);
  auto rest = std::async([&] { return host.receiver.TakeToEnd(); });
  EXPECT_EQ(rest.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(host.packer->Close(), S_OK);
  // The first "end" in the log is also its last three characters, so the receiver was told once,
  // and nothing followed.
  EXPECT_EQ(host.receiver.Log().find("end"), host.receiver.Log().size() - 3);
}

TEST_F(Http, ABackgroundOpenGivesWaitFramesAndThenRealOnes) {
  server.Stall();
  ASSERT_EQ(host.OpenReader(url, "network.open_async=true"), S_OK);
  // The same address again is refused while its open is under way, and that open carries on. The
  // next test shows a different file taking over instead.
  EXPECT_EQ(host.OpenReader(url), kErrBusy);
  FormatDescriptor format;
  host.reader->GetFormat(&format);
  // Until the source is open, the format is that of the wait frames, not the clip's.
  EXPECT_EQ(format.video.width, 1920);

  const std::vector<Delivery> waiting = host.ReadOn(5);
  ASSERT_TRUE(IsBlankWaitFrame(waiting.at(0)));
  // Times count in units of 100 ns, and the first wait frame starts one frame in, not at zero:
  // 1001/30000 s is 333667 units, and the fifth starts at five times that, 1668333. Only the first
  // is marked as a discontinuity.
  EXPECT_EQ(waiting[0].Record(), (FrameTimeRecord{.start = 333667, .flags = kFrameDiscontinuity}));
  EXPECT_EQ(waiting.at(4).Record(), (FrameTimeRecord{.start = 1668333}));
  // Five frames of 1001/30000 s at 48 kHz are 8008 samples, at 4 bytes for a 16-bit stereo pair.
  EXPECT_NEAR(JoinedAudio(waiting).size() / 4, 8008, 1);
  const Bytes luma = LumaOf(*waiting[0].frame);
  EXPECT_GT(std::ranges::max(luma), 128) << "the caption";

  server.Resume();
  EXPECT_EQ(FirstThat(host, std::not_fn(IsBlankWaitFrame)).Number(), 0);
  EXPECT_EQ(host.Next().Number(), 1);

  const size_t requests = server.Requests().size();
  server.Stall();
  EXPECT_EQ(host.Set("video_track", "0"), S_OK) << "which does not wait for the reload";
  // A new request at the server proves that the reload has begun and is held there, so the Close
  // below falls in the middle of it.
  EXPECT_TRUE(Eventually([&] { return server.Requests().size() > requests; }));
  host.reader->Close();
  server.Resume();
  host.player = nullptr, host.packer = nullptr, host.playerProps = nullptr, host.readerProps = nullptr;
  // With the other pointers dropped, the test holds one reference. A count of 1 means that the
  // reload has let go of the reader, so whatever it was going to do to it is done before the last
  // check.
  EXPECT_TRUE(Eventually([&] { return host.reader->AddRef(), host.reader->Release() == 1; }));
  EXPECT_EQ(host.Next().result, kErrNothingOpen) << "the reload does not undo the Close";
}

TEST_F(Http, ALaterOpenEndsTheBackgroundOne) {
  server.Stall();
  ASSERT_EQ(host.OpenReader(url, "network.open_async=true"), S_OK);
  // Without this the second open could overtake the first before it had asked the server for
  // anything.
  ASSERT_TRUE(server.WaitUntilStalled());
  ASSERT_EQ(host.OpenReader(MakeClip({.name = "other.mov", .options = "-c:v mjpeg", .firstNumber = 500})), S_OK);
  // Lets the abandoned open go on. Had it still taken effect, the numbers would start from 0 and
  // not from 500.
  server.Resume();
  EXPECT_EQ(NumbersOf(host.ReadOn(3)), Range(500, 3));

  ASSERT_EQ(host.OpenReader(server.Url("missing.mov"), "network.open_image=last network.show_attempts=false"), S_OK);
  EXPECT_TRUE(
      Eventually([&] { return std::ranges::count(server.Requests(), "/missing.mov", &HttpRequest::path) > 4; }));
  // With open_image=last the picture shown while attempts go on is the last one read, 502, and
  // repeating it does not move the earlier file on: after the break it continues with 503.
  EXPECT_EQ(NumbersOf(host.ReadOn(2)), (std::vector{502, 502}));
  host.reader->BreakWait();
  EXPECT_EQ(host.Next().Number(), 503);
}

TEST(Udp, ARestartOfTheSenderReconnects) {
  const int port = FreeUdpPort();
  const std::string url = UdpUrl(port);
  const Path before = StreamClip(), after = StreamClip(5000);
  {
    // Optional, so that the sender can be taken away and replaced while the host stays open.
    std::optional<UdpSender> sender(std::in_place, before, port, 20s);
    Host host;
    ASSERT_EQ(host.OpenReader(url, "read_url.max_wait=1000 network.buffer_min=0"), S_OK);
    const std::vector<int> first = NumbersOf(host.ReadOn(20));
    // The reader joins a stream already running, so the first number may be any; only the run from
    // it is fixed.
    EXPECT_EQ(first, Range(first.at(0), 20));
    EXPECT_EQ(host.Get("info::network"), "true");
    // A fixed figure for a stream without an end, not the 100 seconds of the clip behind it.
    EXPECT_EQ(host.Duration(), 3600);

    // The request that meets the break waits for the sender to come back, and times out at its limit.
    sender.reset();
    host.wait = 2 * kSecond;
    host.ReadOn();
    FirstThat(host, IsBlankWaitFrame);
    host.wait = 60 * kSecond;
    sender.emplace(after, port, 20s);
    const int resumed = FirstThat(host, [](const Delivery& frame) { return frame.Number() >= 5000; }).Number();
    EXPECT_EQ(NumbersOf(host.ReadOn(20)), Range(resumed + 1, 20));
    // If the first run began at 12, the new one must be picked up before 5112.
    EXPECT_LT(resumed, 5000 + first[0] + 100) << "it does not wait for the position at which the stream broke";

    host.reader->Close();
    EXPECT_EQ(host.OpenReader(url), S_OK) << "the port is free again";
  }
  // Host and sender are gone by now, and the module must end up holding nothing of them. It is
  // polled, since the last release need not have happened when the block ends.
  EXPECT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
}

}  // namespace
}  // namespace drevo::test
