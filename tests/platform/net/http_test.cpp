/*
 * Runs HttpTransfer and HttpGetToBuffer against a local server that serves a scratch folder and
 * can ignore ranges, redirect or stall on demand. Fetch makes one transfer and leaves its bytes
 * and status in the fixture, where the tests compare them with the file and with the requests that
 * the server recorded.
 */
#include "platform/net/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "support/http_server.h"

namespace drevo::test {
namespace {

class Http : public testing::Test {
 protected:
  Http() {
    // The running numbers make each stretch of the text differ from its neighbours, so a range
    // that is off by some bytes shows.
    for (int i = 0; body_.size() < 100'000; ++i) body_ += std::to_string(i) + " ";
    folder_.Write("a.txt", body_);
  }

  HRESULT Fetch(HttpQuery query) {
    // Cleared before the transfer starts, as the abort test watches this buffer's size while bytes
    // come in.
    received_.clear();
    HttpTransfer transfer(std::move(query));
    const HRESULT result = transfer.Run([this](auto bytes) { return received_ += AsText(bytes), true; });
    status_ = transfer.Status();
    return result;
  }

  ScratchDir folder_;
  HttpServer server_{folder_.Root()};
  std::string body_;
  std::string received_;
  int status_ = 0;
};

TEST_F(Http, DeliversExactlyTheRangeWhetherOrNotTheServerHeedsIt) {
  const std::pair<HttpRange, const char*> cases[] = {
      {{}, ""}, {{0, 5000}, "bytes=0-5000"}, {{40'000, 70'000}, "bytes=40000-70000"}, {{1000}, "bytes=1000-"}};
  for (const bool heeds : {true, false}) {
    // From here on the server sends the whole file with status 200, and the transfer itself has to
    // cut out the range.
    if (!heeds) server_.IgnoreRanges();
    for (const auto& [range, header] : cases) {
      EXPECT_EQ(Fetch({.url = server_.Url("a.txt"), .range = range}), S_OK);
      EXPECT_EQ(status_, heeds && *header ? 206 : 200);
      // Both ends of a range are included: 0 to 5000 gives 5001 bytes. For an open range the count
      // is one too many, which substr clips at the end of the text.
      EXPECT_TRUE(received_ == body_.substr(range.first, std::min(range.last, body_.size()) - range.first + 1));
      EXPECT_EQ(server_.Requests().back().range, header);
    }
  }
  // The start does not fit in 32 bits and must reach the header whole. Lying past the end of the
  // file is no failure.
  EXPECT_EQ(Fetch({.url = server_.Url("a.txt"), .range = {5'000'000'000}}), S_OK);
  EXPECT_EQ(server_.Requests().back().range, "bytes=5000000000-");
}

TEST_F(Http, OtherStatusesAndSchemesFailUnlessAskedFor) {
  const std::string file = "file://" + (folder_ / "a.txt").string();
  server_.Redirect("moved", server_.Url("a.txt"));
  server_.Redirect("local", file);
  server_.Redirect("loop", server_.Url("loop"));
  const std::tuple<HttpQuery, HRESULT, int, bool> cases[] = {
      {{.url = server_.Url("none")}, E_FAIL, 404, false},
      {{.url = server_.Url("none"), .anyStatus = true}, S_OK, 404, false},
      {{.url = server_.Url("moved")}, E_FAIL, 302, false},
      {{.url = server_.Url("moved"), .followRedirects = true}, S_OK, 200, true},
      {{.url = server_.Url("local"), .followRedirects = true, .anyStatus = true}, E_FAIL, 302, false},
      {{.url = server_.Url("loop"), .followRedirects = true, .anyStatus = true}, E_FAIL, 302, false},
      {{.url = file, .anyStatus = true}, E_FAIL, 0, false},
      {{.url = file, .anyStatus = true, .anyScheme = true}, S_OK, 0, true},
  };
  for (const auto& [query, result, status, delivers] : cases) {
    SCOPED_TRACE(query.url);
    EXPECT_EQ(Fetch(query), result);
    EXPECT_EQ(status_, status);
    EXPECT_EQ(received_.size(), delivers ? body_.size() : 0);
  }
  // A server that sends each request back to itself is asked a few times, not for as long as the transfer may run.
  EXPECT_LE(std::ranges::count(server_.Requests(), "/loop", &HttpRequest::path), 11);
}

TEST_F(Http, AStalledTransferEndsByCancelAbortOrDeadline) {
  server_.StallAt(100);
  HttpTransfer transfer({.url = server_.Url("a.txt")});
  auto result = std::async([&] { return transfer.Run([](auto) { return true; }); });
  // Makes sure that the cancel meets a transfer under way and not one that has yet to start.
  ASSERT_TRUE(server_.WaitUntilStalled());
  transfer.Cancel();
  EXPECT_EQ(result.get(), E_ABORT);

  // The server stalls after 100 bytes, so this condition holds just when nothing more comes in and
  // has to be asked during the silence.
  EXPECT_EQ(Fetch({.url = server_.Url("a.txt"), .isAborted = [&] { return received_.size() == 100; }}), E_ABORT);
  EXPECT_EQ(Fetch({.url = server_.Url("a.txt"), .deadline = 50ms}), kErrTimeout);
}

TEST_F(Http, GetToBufferTakesOnlyTextOfAtMostOneMebibyte) {
  // The limit itself, 1048576 bytes, is taken and one byte more is not; an empty answer is
  // refused. Of control bytes 200 pass and 201 do not, even with 5000 letters after them, while
  // the 800 line feeds do not count.
  const std::pair<std::string, bool> cases[] = {
      {std::string(1 << 20, 'a'), true},
      {std::string((1 << 20) + 1, 'a'), false},
      {"", false},
      {std::string(200, '\x80'), true},
      {std::string(800, '\n') + std::string(200, '\1'), true},
      {std::string(800, '\n') + std::string(201, '\1') + std::string(5000, 'a'), false},
  };
  for (const auto& [text, taken] : cases) {
    folder_.Write("b", text);
    std::string got;
    EXPECT_EQ(Succeeded(HttpGetToBuffer({.url = server_.Url("b")}, got)), taken) << text.size();
    EXPECT_EQ(got, taken ? text : "") << text.size();
  }
}

}  // namespace
}  // namespace drevo::test
