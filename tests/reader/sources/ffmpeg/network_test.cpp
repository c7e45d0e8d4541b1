// Sources that stall. The time limits are short and the allowances long, for a loaded machine.
#include <future>

#include "platform/sync/clock.h"
#include "source_fixtures.h"
#include "support/http_server.h"

namespace drevo::test {
namespace {

constexpr auto kPromptly = 5s;
/// So that the open reads only the head of the file, and no duration is looked for at its end.
const std::string kShortProbe = "probesize=20000 analyzeduration=200000 skip_estimate_duration_from_pts=1 ";

class StallingSource : public testing::Test {
 protected:
  /// Runs `call` until the server holds it up, aborts it and answers its result.
  HRESULT AbortWhileStalled(MContextBase& source, const std::function<HRESULT()>& call) {
    std::future<HRESULT> result = std::async(std::launch::async, call);
    EXPECT_TRUE(server_.WaitUntilStalled());
    source.SetAbort(true);
    EXPECT_EQ(result.wait_for(kPromptly), std::future_status::ready);
    server_.Resume();
    return result.get();
  }

  const Path clip_ = TransportStreamClip();
  const uint64_t size_ = std::filesystem::file_size(clip_);
  HttpServer server_{clip_.parent_path()};
  const std::u16string url_ = server_.WideUrl(clip_.filename());
};

TEST_F(StallingSource, AnOpenGivesUpAtItsLimit) {
  server_.Stall();
  // Without a FIFO, because FFmpeg cancels the thread that fills it, and the thread sanitizer cannot follow that.
  const std::u16string silentPort = u"udp://127.0.0.1:0?localaddr=127.0.0.1&fifo_size=0";
  for (const std::u16string& url : {url_, silentPort}) {
    const Time start = MonotonicNow();
    EXPECT_TRUE(Failed(MContextFMM::Create()->Open(url, MakeOptions("open_url.max_wait=200"))));
    EXPECT_GE(Ticks(MonotonicNow() - start), 200ms);
    EXPECT_LT(Ticks(MonotonicNow() - start), kPromptly);
  }
}

TEST_F(StallingSource, AnAbortEndsAnOpenWithoutASecondTry) {
  server_.Stall();
  const auto source = MContextFMM::Create();
  EXPECT_TRUE(
      Failed(AbortWhileStalled(*source, [&] { return source->Open(url_, MakeOptions("open_url.max_wait=0")); })));
  EXPECT_EQ(server_.Requests().size(), 1);
}

TEST_F(StallingSource, ReadsThatTimeOutLoseNothing) {
  server_.StallAt(size_ / 2 + 77);
  const auto source = OpenSource(url_, kShortProbe);
  EXPECT_EQ(source->GetKind(), kContextFFmpeg | kContextLive) << "for want of a duration";
  EXPECT_EQ(source->Seek(0, 0, false), -1);

  const std::vector<ListedPacket> listed = ListWithFfprobe(clip_);
  std::vector<ListedPacket> packets;
  ASSERT_TRUE(server_.WaitUntilStalled());
  while (packets.size() < listed.size() / 4) ASSERT_EQ(ReadOn(*source, packets, 50), kErrTimeout);
  EXPECT_EQ(ReadOn(*source, packets, 50), kErrTimeout);
  server_.Resume();
  EXPECT_EQ(ReadOn(*source, packets), AVERROR_EOF);
  EXPECT_EQ(packets, listed);
}

TEST_F(StallingSource, AnAbortEndsAReadAndHoldsUntilItIsLifted) {
  server_.StallAt(size_ / 2);
  const auto source = OpenSource(url_, kShortProbe);
  std::vector<ListedPacket> packets;
  EXPECT_EQ(AbortWhileStalled(*source, [&] { return ReadOn(*source, packets); }), kErrTimeout);
  EXPECT_EQ(ReadOn(*source, packets), kErrTimeout);
  source->SetAbort(false);
  EXPECT_EQ(ReadOn(*source, packets), AVERROR_EOF);
}

TEST_F(StallingSource, CloseEndsARead) {
  server_.StallAt(size_ / 2);
  const auto source = OpenSource(url_, kShortProbe);
  std::vector<ListedPacket> packets;
  std::future<HRESULT> read = std::async(std::launch::async, [&] { return ReadOn(*source, packets); });
  ASSERT_TRUE(server_.WaitUntilStalled());
  source->Close();
  EXPECT_TRUE(Failed(read.get()));
}

TEST_F(StallingSource, AnAbortedSeekIsFinishedByTheNextRead) {
  const auto source = OpenSource(url_);
  const auto firstPicture = [&] {
    ComPtr<MPacket> packet;
    while (Succeeded(source->ReadPacket(packet, 0)) && !packet->IsVideo()) continue;
    return packet ? Describe(*packet) : ListedPacket();
  };
  // Behind the end, so that the read has to seek again.
  ASSERT_EQ(source->Seek(100 * kSecond, AVSEEK_FLAG_BACKWARD, true), S_OK);
  const ListedPacket lastKeyFrame = firstPicture();
  ASSERT_TRUE(lastKeyFrame.key);

  ASSERT_EQ(source->Seek(100 * kSecond, AVSEEK_FLAG_BACKWARD, true), S_OK);
  server_.Stall();
  ComPtr<MPacket> packet;
  EXPECT_EQ(AbortWhileStalled(*source, [&] { return source->ReadPacket(packet, 0); }), kErrTimeout);
  source->SetAbort(false);
  EXPECT_EQ(firstPicture(), lastKeyFrame);
}

}  // namespace
}  // namespace drevo::test
