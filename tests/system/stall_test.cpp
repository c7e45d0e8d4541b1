// Sources that block: pipes in place of files, and servers that stop answering. Every wait ends at its limit, or at
// once after BreakWait or Close.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "support/clip.h"
#include "support/command.h"
#include "support/failing_reads.h"
#include "support/http_server.h"
#include "support/recording.h"
#include "support/scratch.h"
#include "system/held_decoder_open.h"
#include "system/host.h"
#include "system/loaded_module.h"

namespace drevo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// The result of `call`, which must come long before a test would be given up.
HRESULT WithinLimit(const std::function<HRESULT()>& call) {
  auto answer = std::async(std::launch::async, call);
  if (answer.wait_for(60s) == std::future_status::timeout) ADD_FAILURE() << "the call still waits";
  return answer.get();
}

Path Clip() { return MakeClip({.name = "stall.ts", .options = "-c:v mpeg2video", .audioChannels = 2}); }

constexpr int kRawFrames = 200;
/// Pictures larger than FFmpeg's buffer, so that each is read from where it begins, as a seek reads it, and more of
/// them than the open's probe reads.
Path RawPictures() {
  return MakeClip({.name = "hanging_read.mov",
                   .options = "-c:v rawvideo -pix_fmt uyvy422",
                   .frames = kRawFrames,
                   .width = 320,
                   .height = 240});
}

/// Where each picture of the clip begins in its file.
std::vector<uint64_t> PicturePlaces(const Path& clip) {
  std::istringstream positions(Ffprobe(clip, "-select_streams v -show_entries packet=pos"));
  return {std::istream_iterator<uint64_t>(positions), {}};
}

TEST(Stalls, APipeInPlaceOfAFileIsRefusedAtOnce) {
  const ScratchDir folder;
  const Path pipe = folder / "watch.ts";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  Host host;
  EXPECT_TRUE(Failed(WithinLimit([&] { return host.OpenReader(pipe); }))) << "a pipe without a writer";
  EXPECT_TRUE(Failed(WithinLimit([&] { return host.OpenReader("file:" + pipe.string()); })));

  // A writer that has written nothing yet, so that reading would block.
  const int writer = open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_TRUE(Failed(WithinLimit([&] { return host.OpenReader(pipe, "format=mpegts"); })));

  const std::string external = "external_audio=" + pipe.string();
  ASSERT_EQ(WithinLimit([&] { return host.OpenReader(Clip(), external); }), S_OK);
  EXPECT_EQ(host.AtIndex(3).Number(), 3);
  Host older;
  WithinLimit([&] { return older.OpenPlayer(Clip(), "stravex=false " + external); });
  EXPECT_EQ(older.player->Stop(), S_OK);
  close(writer);
}

TEST(Stalls, AnOpenEndsAtItsOwnLimitWhateverItTries) {
  const ScratchDir folder;
  folder.Copy(Clip());
  HttpServer web(folder.Root());
  web.Stall();
  Host host;
  const auto started = Clock::now();
  EXPECT_TRUE(Failed(WithinLimit([&] { return host.OpenReader(web.Url("stall.ts"), "open_url.max_wait=2000"); })));
  // Each of the three tries had the whole limit before.
  EXPECT_LT(Clock::now() - started, 3900ms);
}

// A server that takes the connection and then says nothing over RTMP, and a UDP port on which nothing comes, which
// FFmpeg gives longer limits of their own: the open ends at open_url.max_wait all the same, in either mode, and says
// so.
TEST(Stalls, AnOpenOfASourceThatSaysNothingEndsAtItsLimitOverEveryProtocol) {
  for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
    const int socket = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(socket, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    // The RTMP client's connection waits in the queue of a server that never takes it up; the UDP port is the reader's
    // own to listen on, without FFmpeg's queue, whose thread FFmpeg cancels, which the thread sanitizer does not
    // survive.
    if (type == SOCK_STREAM) {
      ASSERT_EQ(listen(socket, 8), 0);
    } else {
      close(socket);
    }
    const std::string url =
        type == SOCK_STREAM ? "rtmp://127.0.0.1:" + port + "/app/stream" : "udp://127.0.0.1:" + port + "?fifo_size=0";
    for (const char* mode : {"", "stravex=false "}) {
      SCOPED_TRACE(url + " " + mode);
      Host host;
      const auto started = Clock::now();
      EXPECT_EQ(WithinLimit([&] {
                  return *mode ? host.OpenPlayer(url, std::string(mode) + "open_url.max_wait=2000")
                               : host.OpenReader(url, "open_url.max_wait=2000");
                }),
                kErrTimeout);
      EXPECT_LT(Clock::now() - started, 3s);
    }
    if (type == SOCK_STREAM) close(socket);
  }
}

TEST(Stalls, BreakWaitAndCloseEndAnOpen) {
  const ScratchDir folder;
  folder.Copy(Clip());
  HttpServer web(folder.Root());
  web.Stall();
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "Close" : "BreakWait");
    Host host;
    auto opened = std::async(std::launch::async,
                             [&] { return host.OpenReader(web.Url("stall.ts"), "open_url.max_wait=600000"); });
    ASSERT_TRUE(web.WaitUntilStalled());
    while (opened.wait_for(5ms) == std::future_status::timeout) {
      byClose ? host.reader->Close() : host.reader->BreakWait();
    }
    EXPECT_EQ(opened.get(), E_ABORT);
  }
}

// A decoder that is slow to open, as on a machine that other work keeps busy, holds up neither a BreakWait nor a Close
// of the open of a file or of a URL, in either mode: the open answers E_ABORT at once, and leaves the decoder to open
// and close behind it.
TEST(Stalls, ABreakOrACloseEndsAnOpenWhoseDecoderIsSlowToOpen) {
  constexpr auto kHold = 4s;
  const struct {
    const char* name;
    bool pushes;  ///< Opened through the file object's IMObject_I::Open rather than ISxReader::Open.
    const char* options;
  } modes[] = {{"reader", false, ""}, {"player", true, "stravex=true"}, {"older mode", true, "stravex=false"}};
  const ScratchDir folder;
  folder.Copy(Clip());
  const HttpServer web(folder.Root());
  for (const auto& mode : modes) {
    for (const auto& [clip, byClose] : {std::pair{Clip().string(), false}, std::pair{Clip().string(), true},
                                        std::pair{web.Url("stall.ts"), false}, std::pair{web.Url("stall.ts"), true}}) {
      SCOPED_TRACE(clip + ", " + mode.name + (byClose ? ", Close" : ", BreakWait"));
      std::optional<Host> host(std::in_place);
      HeldDecoderOpen held(kHold);
      auto opened = std::async(std::launch::async, [&] {
        return mode.pushes ? host->OpenPlayer(clip, mode.options) : host->OpenReader(clip, mode.options);
      });
      ASSERT_TRUE(Eventually(HeldDecoderOpen::Begun));
      const auto breaking = Clock::now();
      if (byClose) {
        EXPECT_EQ(mode.pushes ? host->packer->Close() : host->reader->Close(), S_OK);
      } else {
        host->reader->BreakWait();
      }
      ASSERT_EQ(opened.wait_for(kHold / 2), std::future_status::ready) << "the open waited for its decoder";
      EXPECT_EQ(opened.get(), E_ABORT);
      EXPECT_LT(Clock::now() - breaking, 500ms);
      // The decoder opens, and what the open left behind is gone before the next row holds an open.
      held.End();
      ASSERT_TRUE(Eventually(HeldDecoderOpen::Happened));
      host.reset();
      ASSERT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
    }
  }
}

/// Twenty pictures larger than FFmpeg's buffer, so that each is read from where it begins, with where each begins.
struct SlowReadClip {
  Path clip = MakeClip({.name = "slow_read.mov",
                        .options = "-c:v rawvideo -pix_fmt uyvy422",
                        .frames = 20,
                        .width = 320,
                        .height = 240});
  std::vector<uint64_t> packets = PacketPositions(clip);

  static std::vector<uint64_t> PacketPositions(const Path& clip) {
    std::istringstream positions(Ffprobe(clip, "-select_streams v -show_entries packet=pos"));
    return {std::istream_iterator<uint64_t>(positions), {}};
  }
};

TEST(Stalls, ASlowReadOfALocalFileGivesTheOlderModesStillAllTheSame) {
  // A source read over the network that stalls this long starts afresh; a local file is read on.
  constexpr auto kSlow = 10500ms;
  constexpr int kStill = 5;
  const SlowReadClip made;
  const Path& clip = made.clip;
  const std::vector<uint64_t>& packets = made.packets;
  ASSERT_EQ(packets.size(), 20U);
  Host host;
  ASSERT_EQ(host.OpenPlayer(clip, "stravex=false frameget_maxtime=60000"), S_OK);
  EXPECT_EQ(host.Still(15 / 25.0).Number(), 15);
  // The seek reads the picture that it lands on; reading on to the next one is slow.
  const SlowRead slow(clip, packets[kStill + 1], packets[kStill + 1] + 1, kSlow);
  const Delivery still = host.Still(kStill / 25.0);
  ASSERT_TRUE(SlowRead::Happened());
  EXPECT_EQ(still.result, S_OK);
  EXPECT_EQ(still.Number(), kStill);
  EXPECT_EQ(still.Record().start, kStill * kSecond / 25);
}

TEST(Stalls, AnOlderModesStillThatASlowReadHoldsUpForSecondsComesWithinTheDefaultLimit) {
  // Longer than a second, well within the five that a still waits unless "frameget_maxtime" says otherwise, as in the
  // normal mode, whose reader for stills and reader for play both read ahead of a slow read, so that it is not tried.
  constexpr auto kSlow = 2500ms;
  constexpr int kStill = 5;
  const SlowReadClip made;
  const Path& clip = made.clip;
  const std::vector<uint64_t>& packets = made.packets;
  ASSERT_EQ(packets.size(), 20U);
  Host host;
  ASSERT_EQ(host.OpenPlayer(clip, "stravex=false"), S_OK);
  const SlowRead slow(clip, packets[kStill], packets[kStill] + 1, kSlow);
  const Delivery still = host.Still(kStill / 25.0);
  EXPECT_TRUE(SlowRead::Happened());
  EXPECT_EQ(still.result, S_OK);
  EXPECT_EQ(still.Number(), kStill);
}

// A local file whose read hangs during the open, as on a mount that has stopped answering: the first read of FFmpeg or
// of our own MXF reader, FFmpeg's read of the end for the length, the count of the pictures of H.264 without a
// container, which reads it through, the read of a recording's index, or that of the captions file beside the clip; or
// a mount on which every open and look at a file hangs from the start, that of the clip, of its external sound or of
// its right-eye video. In either mode, and through the file object's own open, the open ends at its limit and says so,
// or at once at a BreakWait or a Close, and the Close that follows does not wait for the read either. A row for each
// of these, in the order of the table in the test.
constexpr const char* kHangingOpens[] = {
    "first_read",
    "read_of_the_end",
    "own_mxf_reader",
    "recording_index",
    "captions",
    "mount_of_the_clip",
    "mount_of_mxf",
    "mount_of_a_recording",
    "mount_of_external_sound",
    "count_of_bare_h264",
    "first_frame_at_the_in_point",
    "first_frame_at_the_in_point_direct",
    "mount_of_right_eye_video",
};

class AnOpenOfALocalFileThatHangs : public testing::TestWithParam<size_t> {};

TEST_P(AnOpenOfALocalFileThatHangs, EndsAtItsLimitABreakOrAClose) {
  constexpr auto kHang = 4s;
  const ScratchDir folder;
  Recording recording(MakeClip({.name = "stall_recorded.mov", .options = "-c:v mpeg2video", .audioChannels = 2}),
                      folder / "recording.mov");
  recording.Write(recording.packets.size() / 2);
  const Path mxf = MakeClip({.name = "stall.mxf", .options = "-c:v mpeg2video", .audioChannels = 2});
  const ScratchDir mount;
  const ScratchDir captioned;
  const Path captions = captioned.Write("stall.scc", "Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420\n");
  // The first frame, at the in point, is read after the open's context, ahead or, with "direct", by the open's own
  // thread.
  const Path pictures = RawPictures();
  const uint64_t atIn = PicturePlaces(pictures).at(150);
  const ScratchDir soundMount;
  const std::string externalSound = "external_audio=" + soundMount.Copy(Clip(), "sound.ts").string() + " ";
  const ScratchDir eyeMount;
  const std::string rightEye = "right_eye_video=" + eyeMount.Copy(Clip(), "right.ts").string() + " ";
  // Beyond what FFmpeg's probe reads at its start, and before the tail that a read of the end would take.
  const Path bare = MakeWithFfmpeg("stall.h264",
                                   "-f lavfi -i testsrc2=s=1280x720:r=25 -frames:v 300 -c:v libx264"
                                   " -preset ultrafast -qp 0 -g 25 -f h264");
  ASSERT_GT(file_size(bare), 18'000'000U);
  const struct {
    Path clip;
    Path hanging;  ///< The file whose first read from `from` on hangs, or the folder whose every path hangs.
    uint64_t from = 0;
    /// The older mode opens it all the same, with FFmpeg while our own reader's read hangs.
    bool olderOpensMeanwhile = false;
    std::string options;
    uint64_t to = UINT64_MAX;     ///< The end of the bytes whose first read hangs.
    bool normalOnly = false;      ///< The older mode reads no frame at its open.
    bool fileObjectOnly = false;  ///< The reader alone takes no right-eye video.
    /// The open's limit, within half of which a count of pictures must reach the read that hangs.
    std::chrono::milliseconds limit = 1s;
  } sources[] = {{Clip(), Clip()},
                 {Clip(), Clip(), file_size(Clip()) - 20'000},
                 {mxf, mxf, 0, true},
                 {folder / "recording.mov", recording.index},
                 {captioned.Copy(Clip()), captions},
                 {mount.Copy(Clip()), mount.Root()},
                 {mount.Copy(mxf), mount.Root()},
                 {folder / "recording.mov", folder.Root()},
                 {Clip(), soundMount.Root(), 0, false, externalSound},
                 {bare, bare, 5'500'000, false, "", 9'000'000, false, false, 3s},
                 {pictures, pictures, atIn, false, "in=6 ", atIn + 1, true},
                 {pictures, pictures, atIn, false, "in=6 direct=true ", atIn + 1, true},
                 {Clip(), eyeMount.Root(), 0, false, rightEye, UINT64_MAX, false, true}};
  static_assert(std::size(sources) == std::size(kHangingOpens));
  const struct {
    const char* name;
    bool pushes;  ///< Opened through the file object's IMObject_I::Open rather than ISxReader::Open.
    const char* options;
    bool older = false;
  } modes[] = {{"reader", false, ""}, {"player", true, "stravex=true "}, {"older mode", true, "stravex=false ", true}};
  enum class Stop { kLimit, kBreakWait, kClose };
  const auto& [clip, hanging, from, olderOpensMeanwhile, sourceOptions, to, normalOnly, fileObjectOnly, limit] =
      sources[GetParam()];
  // Long enough that an open which waited for the read cannot pass for one that ended at its limit.
  const auto hang = std::max<std::chrono::milliseconds>(kHang, 4 * limit);
  for (const auto& mode : modes) {
    if ((normalOnly && mode.older) || (fileObjectOnly && !mode.pushes)) continue;
    for (const Stop stop : {Stop::kLimit, Stop::kBreakWait, Stop::kClose}) {
      SCOPED_TRACE(hanging.filename().string() + " from " + std::to_string(from) + ", " + sourceOptions + mode.name +
                   ", " +
                   (stop == Stop::kLimit       ? "limit"
                    : stop == Stop::kBreakWait ? "BreakWait"
                                               : "Close"));
      std::optional<Host> host(std::in_place);
      const bool wholeMount = is_directory(hanging);
      std::optional<SlowRead> read;
      std::optional<HangingMount> hangingMount;
      if (wholeMount) {
        hangingMount.emplace(hanging, hang);
      } else {
        read.emplace(hanging, from, to, hang);
      }
      const auto begun = [&] { return wholeMount ? HangingMount::Begun() : SlowRead::Begun(); };
      const std::string options = mode.options + sourceOptions + "open_file.max_wait=" + std::to_string(limit.count());
      const auto opening = Clock::now();
      auto opened = std::async(std::launch::async, [&] {
        return mode.pushes ? host->OpenPlayer(clip, options) : host->OpenReader(clip, options);
      });
      if (stop != Stop::kLimit) {
        ASSERT_TRUE(Eventually(begun));
        if (stop == Stop::kBreakWait) {
          host->reader->BreakWait();
        } else {
          EXPECT_EQ(mode.pushes ? host->packer->Close() : host->reader->Close(), S_OK);
        }
      }
      ASSERT_EQ(opened.wait_for(hang / 2), std::future_status::ready) << "the open waited for the read";
      EXPECT_EQ(opened.get(), stop != Stop::kLimit ? E_ABORT : olderOpensMeanwhile && mode.older ? S_OK : kErrTimeout);
      EXPECT_TRUE(begun());
      host.reset();
      EXPECT_LT(Clock::now() - opening, hang / 2);
      // The mount answers again: the open left behind reads on, and must be gone before the next row's read hangs.
      if (wholeMount) {
        hangingMount->End();
        ASSERT_TRUE(Eventually([] { return HangingMount::Waiting() == 0; }));
      } else {
        read->End();
        ASSERT_TRUE(Eventually(SlowRead::Happened));
      }
      ASSERT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachSource, AnOpenOfALocalFileThatHangs, testing::Range(size_t{0}, std::size(kHangingOpens)),
                         [](const auto& row) { return std::string(kHangingOpens[row.param]); });

// The limit is the whole open's: a source that is slow to read leaves the external sound or the right-eye video beside
// it, on a mount that hangs, only what remains of it, in the older mode as in the normal one. A right-eye video is
// played by the older mode whatever "stravex" says.
TEST(Stalls, AnOpenOfASlowSourceAndAFileBesideItThatHangsEndsAtItsOneLimit) {
  constexpr auto kLimit = 3s;
  constexpr auto kSlow = 1500ms;
  constexpr auto kHang = 10s;
  const ScratchDir mount;
  const std::string sound = "external_audio=" + mount.Copy(Clip(), "sound.ts").string();
  const std::string eye = "right_eye_video=" + mount.Copy(Clip(), "right.ts").string();
  const ScratchDir folder;
  const Path clip = folder.Copy(Clip());
  for (const std::string& options : {"stravex=true " + sound, "stravex=false " + sound, eye}) {
    SCOPED_TRACE(options);
    std::optional<Host> host(std::in_place);
    std::optional<SlowRead> read(std::in_place, clip, 0, 1, kSlow);
    std::optional<HangingMount> hanging(std::in_place, mount.Root(), kHang);
    const auto opening = Clock::now();
    EXPECT_EQ(WithinLimit([&] {
                return host->OpenPlayer(
                    clip, options + " open_file.max_wait=" + std::to_string(std::chrono::milliseconds(kLimit).count()));
              }),
              kErrTimeout);
    const auto answered = Clock::now() - opening;
    EXPECT_TRUE(SlowRead::Happened());
    EXPECT_TRUE(HangingMount::Begun());
    // With a limit of its own, each file would answer after the slow read and the whole limit.
    EXPECT_LT(answered, kLimit + 1s);
    host.reset();
    hanging->End();
    ASSERT_TRUE(Eventually([] { return HangingMount::Waiting() == 0; }));
    ASSERT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
  }
}

// A bare stream is counted at the open by reading it through, which a slow disk may not give in time: the open does not
// fail for it, but goes on without the length once half of its limit has passed.
TEST(Stalls, ABareStreamThatTheDiskCannotCountInTimeOpensWithoutItsLength) {
  constexpr auto kSlow = 4s;
  const Path bare = MakeWithFfmpeg("slow_count.h264",
                                   "-f lavfi -i testsrc2=s=1280x720:r=25 -frames:v 300 -c:v libx264"
                                   " -preset ultrafast -qp 0 -g 25 -f h264");
  ASSERT_GT(file_size(bare), 18'000'000U);
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "older mode" : "reader");
    std::optional<Host> host(std::in_place);
    // Beyond what FFmpeg's probe reads at its start, and before the tail that a read of the end would take.
    std::optional<SlowRead> read(std::in_place, bare, 5'500'000, 9'000'000, kSlow);
    const std::string options = "open_file.max_wait=6000";
    const auto opening = Clock::now();
    ASSERT_EQ(older ? host->OpenPlayer(bare, "stravex=false " + options) : host->OpenReader(bare, options), S_OK);
    EXPECT_TRUE(SlowRead::Happened());
    EXPECT_LT(Clock::now() - opening, 6s);
    double seconds = 0;
    if (older) {
      ASSERT_EQ(host->player->GetDuration(nullptr, nullptr, &seconds), S_OK);
    } else {
      seconds = host->Duration();
    }
    EXPECT_LE(seconds, 0) << "the count went on past half the limit";
    host.reset();
    read.reset();
    ASSERT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
  }
}

// A transport stream whose rate changes after its first pictures has every stamp looked at, at the open, which a slow
// disk may not give in time: the open goes on at the rate of its first pictures once half of its limit has passed.
TEST(Stalls, ATransportStreamWhoseStampsTheDiskCannotGiveInTimeOpensAtTheRateOfItsFirstPictures) {
  constexpr auto kSlow = 4s;
  const Path clip =
      MakeWithFfmpeg("slow_stamps.ts",
                     "-f lavfi -i testsrc2=s=1280x720:r=30"
                     " -vf \"settb=1/90000,setpts='if(lt(N,30),N*6000,180000+(N-30)*3000)'\" -frames:v 300"
                     " -c:v libx264 -preset ultrafast -qp 0 -g 25 -fps_mode vfr -enc_time_base 1/90000");
  ASSERT_GT(file_size(clip), 18'000'000U);
  for (const bool older : {false, true}) {
    for (const bool slow : {false, true}) {
      SCOPED_TRACE(testing::Message() << (older ? "older mode" : "reader") << (slow ? ", slow" : ""));
      std::optional<Host> host(std::in_place);
      // Beyond what FFmpeg's probe reads at its start, and before the tail.
      std::optional<SlowRead> read;
      if (slow) read.emplace(clip, 5'500'000, 9'000'000, kSlow);
      const std::string options = "open_file.max_wait=6000";
      const auto opening = Clock::now();
      ASSERT_EQ(older ? host->OpenPlayer(clip, "stravex=false " + options) : host->OpenReader(clip, options), S_OK);
      EXPECT_LT(Clock::now() - opening, 6s);
      EXPECT_TRUE(!slow || SlowRead::Happened()) << "the slow read never came";
      EXPECT_EQ(host->Get("info::video.0::r_frame_rate"), slow ? "15/1" : "30/1");
      host.reset();
      read.reset();
      ASSERT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
    }
  }
}

// A local file on a mount that stops answering after the open: the read under way cannot be broken off, but neither a
// Close, nor the open of another source in its place, nor a request waits for it.
class ACloseWhileAReadOfALocalFileHangs : public testing::TestWithParam<bool> {};

TEST_P(ACloseWhileAReadOfALocalFileHangs, EndsAtOnce) {
  constexpr auto kHang = 10s;
  constexpr int kFrames = kRawFrames;
  const Path clip = RawPictures();
  const std::vector<uint64_t> packets = PicturePlaces(clip);
  ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
  const bool inPlace = GetParam();
  std::optional<Host> owner(std::in_place);
  Host& host = *owner;
  ASSERT_EQ(host.OpenReader(clip), S_OK);
  EXPECT_EQ(host.AtIndex(3).Number(), 3);
  {
    SlowRead hanging(clip, packets[kFrames / 2], UINT64_MAX, kHang);
    auto request = std::async(std::launch::async, [&] { return host.AtIndex(kFrames - 10).result; });
    ASSERT_TRUE(Eventually(SlowRead::Begun));
    const auto closing = Clock::now();
    if (inPlace) {
      EXPECT_EQ(host.OpenReader(Clip()), S_OK);
    } else {
      EXPECT_EQ(host.reader->Close(), S_OK);
    }
    EXPECT_LT(Clock::now() - closing, kHang / 4) << "the Close waited for the read";
    ASSERT_EQ(request.wait_for(kHang / 4), std::future_status::ready) << "the request waited for the read";
    EXPECT_FALSE(SlowRead::Happened());
    if (!inPlace) {
      EXPECT_TRUE(Failed(request.get()));
      EXPECT_EQ(host.OpenReader(clip), S_OK) << "the reader opens another at once";
    }
    EXPECT_EQ(host.AtIndex(7).Number(), 7);
    host.reader->Close();
    // The mount answers again: the source left behind stops once its read returns.
    hanging.End();
    ASSERT_TRUE(Eventually(SlowRead::Happened));
  }
  owner.reset();
  EXPECT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
}

INSTANTIATE_TEST_SUITE_P(Stalls, ACloseWhileAReadOfALocalFileHangs, testing::Bool(), [](const auto& row) {
  return std::string(row.param ? "another_opened_in_its_place" : "closed");
});

// A local file on a mount that stops answering after the open: a request ends at its own wait with kErrTimeout, or at
// once at a BreakWait with E_ABORT, whether its frame comes from ahead or, with "direct", is assembled on its own
// thread; once the mount answers again the frame can be asked for again.
TEST(Stalls, ARequestWhoseReadOfALocalFileHangsEndsAtItsWaitOrABreak) {
  constexpr auto kHang = 4s;
  constexpr int kFrames = kRawFrames;
  const Path clip = RawPictures();
  const std::vector<uint64_t> packets = PicturePlaces(clip);
  ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
  // A wait of a second and a half is long enough for the request to read and decode on its own thread.
  const Time waits[] = {kSecond, 3 * kSecond / 2, 600 * kSecond};
  for (const char* hints : {"", "direct=true"}) {
    for (const Time wait : waits) {
      const bool byBreak = wait == waits[2];
      SCOPED_TRACE(std::string(hints) + (byBreak ? " BreakWait" : " wait of " + std::to_string(wait / kMillisecond)));
      Host host;
      ASSERT_EQ(host.OpenReader(clip), S_OK);
      EXPECT_EQ(host.AtIndex(3, hints).Number(), 3);
      std::optional<SlowRead> hanging(std::in_place, clip, packets[kFrames / 2], UINT64_MAX, kHang);
      host.wait = wait;
      const auto asking = Clock::now();
      auto request = std::async(std::launch::async, [&] { return host.AtIndex(kFrames - 10, hints).result; });
      if (byBreak) {
        ASSERT_TRUE(Eventually(SlowRead::Begun));
        host.reader->BreakWait();
      }
      ASSERT_EQ(request.wait_for(kHang / 2), std::future_status::ready) << "the request waited for the read";
      EXPECT_EQ(request.get(), byBreak ? E_ABORT : kErrTimeout);
      EXPECT_LT(Clock::now() - asking, kHang / 2);
      EXPECT_TRUE(SlowRead::Begun());
      hanging->End();
      ASSERT_TRUE(Eventually(SlowRead::Happened));
      host.wait = 60 * kSecond;
      EXPECT_EQ(host.AtIndex(kFrames - 10, hints).Number(), kFrames - 10);
    }
  }
}

// A file that is still being written, on a mount that stops answering once it has opened: the look at whether it still
// grows hangs, but the Close neither waits for it nor leaves its own end to the background, which it would after half a
// second.
TEST(Stalls, ACloseEndsAtOnceWhileALookAtAGrowingFileHangs) {
  constexpr auto kHang = 4s;
  const ScratchDir folder;
  const Bytes stream = ReadBytes(Clip());
  std::ofstream writer(folder / "take.ts", std::ios::binary);
  writer << AsText(stream).substr(0, stream.size() / 188 / 2 * 188) << std::flush;
  std::optional<Host> host(std::in_place);
  ASSERT_EQ(host->OpenReader(folder / "take.ts", "play_while_rec.update_len=true"), S_OK);
  ASSERT_EQ(host->Get("info::play_while_rec"), "true");
  std::optional<HangingMount> hanging(std::in_place, folder.Root(), kHang);
  // Asking for the length has the file looked at again.
  ASSERT_TRUE(Eventually([&] {
    host->Duration();
    return HangingMount::Begun();
  }));
  const auto closing = Clock::now();
  EXPECT_EQ(host->reader->Close(), S_OK);
  EXPECT_LT(Clock::now() - closing, 400ms) << "the Close waited for the look";
  host.reset();
  hanging.reset();
  ASSERT_TRUE(Eventually([] { return HangingMount::Waiting() == 0; }));
  EXPECT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
}

// A recording with its index, on a mount that stops answering while it plays: asking for its length has it looked at
// for what has been added, which hangs, but the answer waits for no look: it is the length last known.
TEST(Stalls, TheLengthOfARecordingWaitsForNoMountThatHangs) {
  constexpr auto kHang = 10s;
  const ScratchDir folder;
  Recording recording(MakeClip({.name = "stall_recorded.mov", .options = "-c:v mpeg2video", .audioChannels = 2}),
                      folder / "recording.mov");
  recording.Write(recording.packets.size() / 2);
  std::optional<Host> host(std::in_place);
  ASSERT_EQ(host->OpenReader(folder / "recording.mov", "play_while_rec.update_len=true"), S_OK);
  ASSERT_EQ(host->Get("info::context_type"), "PWR");
  const double known = host->Duration();
  ASSERT_GT(known, 0);
  std::optional<HangingMount> hanging(std::in_place, folder.Root(), kHang);
  const auto askAtOnce = [&] {
    const auto asking = Clock::now();
    EXPECT_EQ(host->Duration(), known);
    EXPECT_LT(Clock::now() - asking, kHang / 4) << "the length waited for the mount";
  };
  // Until a look hangs, and a while after, past the few milliseconds between two looks.
  ASSERT_TRUE(Eventually([&] {
    askAtOnce();
    return HangingMount::Begun();
  }));
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(20ms);
    askAtOnce();
  }
  const auto closing = Clock::now();
  EXPECT_EQ(host->reader->Close(), S_OK);
  EXPECT_LT(Clock::now() - closing, kHang / 4) << "the Close waited for the mount";
  host.reset();
  hanging.reset();
  ASSERT_TRUE(Eventually([] { return HangingMount::Waiting() == 0; }));
  EXPECT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
}

/// A file that a host has open, written over in place by another: its bytes change, its inode stays.
struct ReplacedInPlace {
  const char* name;
  ClipRecipe opened;
  ClipRecipe written;
  std::string options;
};

class AFileWrittenOverInPlace : public testing::TestWithParam<ReplacedInPlace> {};

// Random requests after the file has been written over, as a shell's redirection writes it: each gives its own frame,
// picture and record, or says that there is nothing more to deliver, within its limit and half a second; never
// another picture or one that cannot be read.
TEST_P(AFileWrittenOverInPlace, GivesItsOwnFramesOrNothing) {
  constexpr int kFrames = 250;
  const ReplacedInPlace& row = GetParam();
  const ScratchDir folder;
  const Path opened = MakeClip(row.opened);
  const Path file = folder.Copy(opened, "open" + opened.extension().string());
  // Written long ago: not a recording that has just ended.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::minutes(10));
  Host host;
  host.wait = 2 * kSecond;
  ASSERT_EQ(host.OpenReader(file.string(), row.options), S_OK);
  for (const int index : {0, 1, 20}) EXPECT_EQ(host.AtIndex(index).Number(), index);

  std::filesystem::copy_file(MakeClip(row.written), file, std::filesystem::copy_options::overwrite_existing);
  std::minstd_rand random(11);
  for (int request = 0; request < 12; ++request) {
    const int index = static_cast<int>(random() % kFrames);
    const Clock::time_point began = Clock::now();
    const Delivery frame = host.AtIndex(index);
    EXPECT_LE(Clock::now() - began, std::chrono::nanoseconds(host.wait * 100) + 500ms) << index;
    if (frame.result != S_OK) {
      EXPECT_EQ(frame.result, kErrEndOfStream) << index;
      continue;
    }
    EXPECT_EQ(frame.Number(), index);
    EXPECT_EQ(frame.Record().timecode.frameIndex, index);
  }
}

ClipRecipe WrittenOver(const std::string& name, const std::string& codec, int width) {
  return {.name = name,
          .options = codec + " -g 10",
          .frames = 250,
          .width = width,
          .height = width * 9 / 16,
          .audioChannels = 2};
}

const std::string kH264 = "-c:v libx264 -preset ultrafast -threads 1";
const std::string kMpeg2 = "-c:v mpeg2video";

INSTANTIATE_TEST_SUITE_P(
    Stalls, AFileWrittenOverInPlace,
    testing::Values(ReplacedInPlace{"h264_by_mpeg2", WrittenOver("over_h264.ts", kH264, 640),
                                    WrittenOver("over_mpeg2_720.ts", kMpeg2, 1280), ""},
                    ReplacedInPlace{"h264_by_h264", WrittenOver("over_h264.ts", kH264, 640),
                                    WrittenOver("over_h264_720.ts", kH264, 1280), ""},
                    ReplacedInPlace{"mpeg2_by_h264", WrittenOver("over_mpeg2.ts", kMpeg2, 640),
                                    WrittenOver("over_h264_720.ts", kH264, 1280), ""},
                    // Shorter than the file that it writes over, as a file cut short is, but with other bytes.
                    ReplacedInPlace{"by_a_shorter_file", WrittenOver("over_h264_720.ts", kH264, 1280),
                                    WrittenOver("over_h264.ts", kH264, 640), ""},
                    ReplacedInPlace{"ts_by_program_stream", WrittenOver("over_h264.ts", kH264, 640),
                                    WrittenOver("over_mpeg2_720.mpg", kMpeg2, 1280), ""},
                    ReplacedInPlace{"older_mode", WrittenOver("over_h264.ts", kH264, 640),
                                    WrittenOver("over_h264_720.ts", kH264, 1280), "stravex=false"}),
    [](const auto& row) { return std::string(row.param.name); });

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // Long clips of 720p: release only.
/// A route on which a local file's request decodes on the host's own thread, for as long as it takes.
struct HostThreadRoute {
  const char* name;
  std::function<std::string()> source;
  std::string options;
  int first;  ///< The frames asked for, at random.
  int last;
  Time wait = kSecond * 11 / 10;  ///< The limit of the requests without "direct".
};

/// 600 pictures of 720p in one group.
std::string LongGroup() {
  return MakeClip(
             {.name = "one_group.mp4",
              .options = "-c:v libx264 -preset ultrafast -threads 1 -g 600 -keyint_min 600 -x264-params scenecut=0",
              .frames = 600,
              .width = 1280,
              .height = 720})
      .string();
}

/// A transport stream of 20 s whose middle 2 % are garbage, the same bytes on every read.
Path DamagedMiddle() {
  const Path clip = MakeClip({.name = "damaged_middle.ts",
                              .options = "-c:v libx264 -preset ultrafast -threads 1 -g 50",
                              .frames = 500,
                              .width = 1280,
                              .height = 720,
                              .audioChannels = 2});
  static const ScratchDir folder;
  const Path damaged = folder.Copy(clip);
  std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  std::minstd_rand random(3);
  file.seekp(size / 2);
  for (std::streamoff i = 0; i < size / 50; ++i) file.put(static_cast<char>(random()));
  return damaged;
}

/// The same stream from a server on loopback.
std::string DamagedMiddleOverHttp() {
  const Path damaged = DamagedMiddle();
  static const HttpServer web(damaged.parent_path());
  return web.Url(damaged.filename().string());
}

class RequestsOnTheHostsThread : public testing::TestWithParam<HostThreadRoute> {};

// Random requests far into long decoding: those with "direct", with a limit that no such decoding meets, and the others
// with the least limit that has their frame assembled on the host's thread (over a network, the two seconds that a
// player might give a frame). Every one ends within its limit and half a
// second, with its own frame, or in a damaged stretch the picture before it under that picture's own record, or
// kErrTimeout.
TEST_P(RequestsOnTheHostsThread, EndAtTheirLimit) {
  constexpr int kRequests = 6;
  // Far below what decoding from a key picture 30 pictures back takes on any machine, so that some must reach it.
  constexpr Time kDirectWait = kSecond / 200;
  const HostThreadRoute& route = GetParam();
  Host host;
  ASSERT_EQ(host.OpenReader(route.source(), route.options), S_OK);
  std::minstd_rand random(7);
  int timeouts = 0;
  for (int request = 0; request < 2 * kRequests; ++request) {
    const bool direct = request % 2 == 0;
    host.wait = direct ? kDirectWait : route.wait;
    const int index = route.first + static_cast<int>(random() % (route.last - route.first));
    const Clock::time_point began = Clock::now();
    const Delivery frame = host.AtIndex(index, direct ? "direct=true" : "");
    EXPECT_LE(Clock::now() - began, std::chrono::nanoseconds(host.wait * 100) + 500ms) << index;
    if (frame.result == kErrTimeout) {
      timeouts += direct;
      continue;
    }
    ASSERT_EQ(frame.result, S_OK) << index;
    const FrameTimeRecord record = frame.Record();
    EXPECT_EQ(frame.Number(), record.timecode.frameIndex) << index;
    EXPECT_LE(record.timecode.frameIndex, index);
  }
  EXPECT_GT(timeouts, 0) << "no request reached its limit";
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, RequestsOnTheHostsThread,
    testing::Values(HostThreadRoute{"long_group", LongGroup, "", 300, 599},
                    HostThreadRoute{"largest_min_seek", LongGroup, "forward.min_seek=2147483647", 300, 599},
                    HostThreadRoute{"damaged_ts", [] { return DamagedMiddle().string(); }, "", 230, 280},
                    HostThreadRoute{"damaged_ts_over_http", DamagedMiddleOverHttp, "", 230, 280, 2 * kSecond}),
    [](const auto& row) { return std::string(row.param.name); });
#endif

}  // namespace
}  // namespace drevo::test
