// Sources that block: pipes in place of files, and servers that stop answering. Every wait ends at its limit, or at
// once after BreakWait or Close.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "support/clip.h"
#include "support/http_server.h"
#include "system/host.h"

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

}  // namespace
}  // namespace drevo::test
