#include "media/ffmpeg/open_input.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <numeric>

#include "media/ffmpeg/startup.h"
#include "platform/sync/clock.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "support/clip.h"
#include "support/scratch.h"

namespace drevo {
namespace {

constexpr int kPatienceMs = 60'000;

/// A loopback port whose peers connect and then hear only what the test sends.
class SilentPort {
 public:
  explicit SilentPort(int type = SOCK_STREAM) : sockets_{socket(AF_INET, type, 0)} {
    sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(sockets_[0], reinterpret_cast<sockaddr*>(&address), length), 0);
    getsockname(sockets_[0], reinterpret_cast<sockaddr*>(&address), &length);
    listen(sockets_[0], 8);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() {
    for (const int each : sockets_) close(each);
  }

  std::u16string Url(const char* scheme, const char* rest = "") const {
    return FormatWide("%s://127.0.0.1:%d%s", scheme, port_, rest);
  }

  bool Accept(int waitMs) {
    pollfd waiting{sockets_[0], POLLIN};
    if (poll(&waiting, 1, waitMs) != 1) return false;
    sockets_.push_back(accept(sockets_[0], nullptr, nullptr));
    return true;
  }

  void Send(size_t bytes) { EXPECT_EQ(write(sockets_.back(), test::Bytes(bytes).data(), bytes), ssize_t(bytes)); }

 private:
  std::vector<int> sockets_;
  int port_;
};

class OpenInput : public testing::Test {
 protected:
  OpenInput() { InitMediaLibrariesOnce(); }

  int Open(const std::u16string& name, int64_t timeoutMs, const char* format = nullptr) {
    return OpenInputWithTimeout(*holder_, name, format ? av_find_input_format(format) : nullptr, {}, timeoutMs);
  }

  int ReadUntilFailure() {
    for (;;) {
      if (const int result = holder_->ReadFrame(*MakeAVPacket(), 50); result < 0) return result;
    }
  }

  const std::shared_ptr<AbortFlag> abort_ = std::make_shared<AbortFlag>();
  const ComPtr<AVFormatContextFFM> holder_ = AVFormatContextFFM::Create(abort_);
};

TEST_F(OpenInput, TriesALocalNameWithSlashesAndAsWritten) {
  const test::ScratchDir scratch;
  const test::Path clip = test::MakeClip({.frames = 1});
  scratch.Copy(clip, "a.mov");
  const test::Path folder = std::filesystem::current_path();

  EXPECT_EQ(Open(scratch.Root().u16string() + u"\\a.mov", 0), 0);
  EXPECT_EQ(Open(scratch.Copy(clip, "b\\c.mov").u16string(), 0), 0);
  EXPECT_EQ(Open((scratch / "absent.mov").u16string(), 0), AVERROR(ENOENT));
  EXPECT_EQ(holder_->Get(), nullptr);
  EXPECT_EQ(std::filesystem::current_path(), folder);
}

TEST_F(OpenInput, AllTriesTogetherEndAtTheLimit) {
  // A stalled RTMP server is not asked again for a live stream: the first try had all the time.
  const std::pair<const char*, const char*> cases[] = {
      {"http", "/a.ts"}, {"rtmp", "/app/stream"}, {"rtmp", "/x live=1"}};
  for (const auto& [scheme, rest] : cases) {
    SilentPort server;
    const Time start = MonotonicNow();
    EXPECT_LT(Open(server.Url(scheme, rest), 400), 0);
    EXPECT_GE(MonotonicNow() - start, 400 * kMillisecond);
    int connections = 0;
    while (server.Accept(0)) ++connections;
    EXPECT_EQ(connections, 1) << scheme << rest;
  }
}

TEST_F(OpenInput, AnAbortEndsItAndStaysUntilLifted) {
  SilentPort server;
  auto opening = std::async(std::launch::async, [&] { return Open(server.Url("rtmp", "/app/stream"), 0); });
  EXPECT_TRUE(server.Accept(kPatienceMs));
  abort_->Set(true);
  EXPECT_EQ(opening.get(), AVERROR_EXIT);
  EXPECT_FALSE(server.Accept(0));

  const std::u16string clip = test::MakeClip({.frames = 1}).u16string();
  { const AbortFlag::Scope closing(*abort_); }
  EXPECT_EQ(Open(clip, 0), AVERROR_EXIT);
  abort_->Set(false);
  EXPECT_EQ(Open(clip, 0), 0);
}

TEST_F(OpenInput, UdpOpensOnAnotherThreadAndIsGivenUpWhenSilent) {
  // With a queue FFmpeg cancels a thread of its own, which the thread sanitizer does not survive.
  const std::u16string url = SilentPort(SOCK_DGRAM).Url("udp", "?fifo_size=0");
  auto opening = std::async(std::launch::async, [&] { return Open(url, kPatienceMs, "s16le"); });
  AVIOContext* sender = nullptr;
  ASSERT_EQ(avio_open(&sender, ToUtf8(url).c_str(), AVIO_FLAG_WRITE), 0);
  while (opening.wait_for(10ms) != std::future_status::ready) {
    avio_wb32(sender, 0);
    avio_flush(sender);
  }
  avio_closep(&sender);
  ASSERT_EQ(opening.get(), 0);
  EXPECT_EQ(ReadUntilFailure(), kErrTimeout);

  EXPECT_EQ(Open(url, 0), kErrOpenTimedOut);
  EXPECT_EQ(holder_->Get(), nullptr);
  EXPECT_FALSE(holder_->IsAborted());
}

TEST_F(OpenInput, ReadingGoesOnAfterATimeOutAndAfterAnAbort) {
  SilentPort server;
  auto opening = std::async(std::launch::async, [&] { return Open(server.Url("tcp"), kPatienceMs, "s16le"); });
  ASSERT_TRUE(server.Accept(kPatienceMs));
  server.Send(100);
  ASSERT_EQ(opening.get(), 0);
  EXPECT_EQ(ReadUntilFailure(), kErrTimeout);
  EXPECT_TRUE(holder_->TimedOut());

  server.Send(32'768);
  EXPECT_EQ(holder_->ReadFrame(*MakeAVPacket(), kPatienceMs), 0);
  abort_->Set(true);
  EXPECT_EQ(holder_->ReadFrame(*MakeAVPacket(), 0), kErrTimeout);
  abort_->Set(false);
  EXPECT_EQ(holder_->ReadFrame(*MakeAVPacket(), kPatienceMs), 0);
  EXPECT_FALSE(holder_->TimedOut());
}

/// What each step of a fixed round of seeks and reads answers on `io`, while the file that it reads grows, is cut
/// and has its reads interrupted: sizes, positions, counts and sums of the bytes read.
std::vector<int64_t> ReadRound(AVIOContext& io, const test::Path& file, AbortFlag& abort) {
  std::vector<int64_t> answers;
  const auto read = [&](int64_t from, int whence, int bytes) {
    answers.push_back(avio_seek(&io, from, whence));
    test::Bytes buffer(bytes);
    const int count = avio_read(&io, buffer.data(), bytes);
    answers.push_back(count);
    answers.push_back(std::accumulate(buffer.begin(), buffer.begin() + std::max(count, 0), int64_t{0}));
  };
  answers.push_back(avio_size(&io));
  read(0, SEEK_SET, 1000);
  read(-10, SEEK_CUR, 100);
  read(500, SEEK_CUR, 100);
  std::filesystem::resize_file(file, 150'000);
  answers.push_back(avio_size(&io));
  read(99'000, SEEK_SET, 5000);
  std::filesystem::resize_file(file, 60'000);
  answers.push_back(avio_size(&io));
  read(59'990, SEEK_SET, 100);
  read(1'000'000, SEEK_SET, 100);
  abort.Set(true);
  read(20'000, SEEK_SET, 100);
  abort.Set(false);
  // Both take an interrupted read for the end until told otherwise.
  io.error = 0;
  io.eof_reached = 0;
  read(20'000, SEEK_SET, 100);
  return answers;
}

// A local file is read through our own I/O, which answers every seek and read as FFmpeg's own input of the same
// file does.
TEST_F(OpenInput, ALocalFileReadsAsFFmpegsOwnInputReadsIt) {
  const test::ScratchDir scratch;
  test::Bytes bytes(100'000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  std::vector<std::vector<int64_t>> rounds;
  for (const bool own : {true, false}) {
    const test::Path file = scratch.Write(own ? "own.raw" : "ffmpeg.raw", bytes);
    ASSERT_EQ(Open(file.u16string(), 0, "s16le"), 0);
    AVIOContext* io = holder_->Get()->pb;
    if (!own) {
      ASSERT_EQ(avio_open2(&io, file.c_str(), AVIO_FLAG_READ, &holder_->Get()->interrupt_callback, nullptr), 0);
    }
    rounds.push_back(ReadRound(*io, file, *abort_));
    if (!own) avio_closep(&io);
  }
  EXPECT_EQ(rounds[0], rounds[1]);
  EXPECT_EQ(rounds[0][0], 100'000);
}

// What is not one plain local file FFmpeg reads itself, and the files that a local file names are local ones.
TEST_F(OpenInput, WhatFilesNameIsReadByFFmpeg) {
  const test::ScratchDir scratch;
  const test::Path clip = test::MakeClip({.name = "part.ts", .options = "-c:v mpeg2video", .frames = 5});
  const test::Path images = test::MakeClip({.name = "%03d.png", .frames = 3, .width = 32, .height = 24});
  SilentPort server;
  const test::Path remote =
      scratch.Write("remote.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                                       ToUtf8(server.Url("http", "/a.ts")) + "\n#EXT-X-ENDLIST\n");
  const test::Path local = scratch.Write(
      "local.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + clip.string() + "\n#EXT-X-ENDLIST\n");

  EXPECT_EQ(Open(ToUtf16("concat:" + clip.string() + "|" + clip.string()), 0), 0);
  EXPECT_EQ(Open(images.u16string(), 0), 0);
  EXPECT_EQ(Open(local.u16string(), 0), 0);
  EXPECT_EQ(holder_->FindStreamInfoWithTimeout(nullptr, 0), 0);
  EXPECT_EQ(ReadUntilFailure(), AVERROR_EOF);
  // A limit, so that the open ends where the server was reached.
  Open(remote.u16string(), 1000);
  EXPECT_FALSE(server.Accept(0)) << "a local playlist reached the network";
}

/// A playlist of local segments, each named by its path.
std::string Playlist(std::initializer_list<test::Path> segments) {
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  for (const test::Path& segment : segments) playlist += "#EXTINF:1,\n" + segment.string() + "\n";
  return playlist + "#EXT-X-ENDLIST\n";
}

// The files that a local file names are opened as the file itself is: a pipe among them is refused, where FFmpeg's
// own opening of it waited for a writer beyond any abort, and lists of protocols that leave out files keep them out.
TEST_F(OpenInput, TheFilesThatALocalFileNamesAreOpenedAsItIs) {
  const test::ScratchDir scratch;
  const test::Path clip = test::MakeClip({.name = "part.ts", .options = "-c:v mpeg2video", .frames = 5});
  const test::Path pipe = scratch / "pipe.ts";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::u16string playlist = scratch.Write("pipe.m3u8", Playlist({pipe, clip})).u16string();

  std::future<int> pictures = std::async(std::launch::async, [&] {
    if (const int opened = Open(playlist, 0); opened < 0) return opened;
    int count = 0;
    for (AVPacketPtr packet = MakeAVPacket(); holder_->ReadFrame(*packet, 0) >= 0; av_packet_unref(packet.get())) {
      count += packet->stream_index == 0;
    }
    return count;
  });
  if (pictures.wait_for(std::chrono::milliseconds(kPatienceMs)) != std::future_status::ready) {
    ADD_FAILURE() << "the open waits for a writer of the pipe";
    close(open(pipe.c_str(), O_WRONLY));
  }
  EXPECT_EQ(pictures.get(), 5) << "the segment behind the pipe";

  const std::pair<const char*, const char*> lists[] = {{"protocol_whitelist", "crypto,data"},
                                                       {"protocol_blacklist", "file"}};
  for (const auto& [list, protocols] : lists) {
    Dictionary options;
    options.Set(list, protocols);
    EXPECT_LT(OpenInputWithTimeout(*holder_, playlist, nullptr, options, 0), 0) << "a segment opened under " << list;
  }
}

}  // namespace
}  // namespace drevo
