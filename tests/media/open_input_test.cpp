#include "media/ffmpeg/open_input.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <future>

#include "media/ffmpeg/startup.h"
#include "platform/sync/clock.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "support/clip.h"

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

}  // namespace
}  // namespace drevo
