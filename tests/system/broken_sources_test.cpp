// Sources that break: connections that close, servers that answer errors, files that are damaged or cut short.
// Whatever breaks, a frame that is delivered is the frame that it says it is.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <random>
#include <set>

#include "support/clip.h"
#include "support/http_server.h"
#include "system/host.h"

namespace drevo::test {
namespace {

using namespace std::chrono_literals;

constexpr int kFrames = 500;
constexpr int kNoIndex = INT32_MAX;
constexpr Time kFrameDuration = kSecond / 25;

/// Its picture, its number and its start agree.
bool IsTrue(const Delivery& frame) {
  const FrameTimeRecord record = frame.Record();
  return frame.Number() == record.timecode.frameIndex && record.start == record.timecode.frameIndex * kFrameDuration;
}

/// Stands for the frame of a network source that is connecting again.
bool IsWaitFrame(const Delivery& frame) { return frame.Info().videoFormat.formatId == eMVF_HD1080_5994i; }

Path NetworkClip(const std::string& name) {
  return MakeClip({.name = name,
                   .options = "-c:v libx264 -preset ultrafast -g 25 -bf 2 -c:a aac -movflags faststart",
                   .frames = kFrames,
                   .audioChannels = 2});
}

struct Break {
  std::string clip;
  int failures;  ///< How many requests after the break answer 503.
  bool reconnects;
};

class BrokenConnection : public testing::TestWithParam<Break> {
 protected:
  ScratchDir folder;
  const Path clip = folder.Copy(NetworkClip(GetParam().clip));
  HttpServer server{folder.Root()};
  Host host;

  /// Opens the clip, reads to the middle, and there closes the connection.
  std::vector<int> OpenAndBreakMidway(const std::string& options) {
    const uint64_t middle = file_size(clip) / 2;
    server.StallAt(middle, /*onlyRunningInto=*/true);
    EXPECT_EQ(host.OpenReader(server.Url(GetParam().clip), options + " read_url.max_wait=60000"), S_OK);
    EXPECT_TRUE(server.WaitUntilStalled());
    host.wait = 300 * kMillisecond;
    std::vector<int> numbers;
    for (Delivery frame; (frame = host.Next()).result != kErrTimeout;) {
      if (frame.result != S_OK) {
        ADD_FAILURE() << std::hex << frame.result;
        break;
      }
      EXPECT_TRUE(IsTrue(frame));
      numbers.push_back(frame.Number());
    }
    EXPECT_GT(numbers.size(), 50u);
    host.wait = 60 * kSecond;
    server.CloseOnceAt(middle, GetParam().failures);
    server.Resume();
    return numbers;
  }
};

// With reconnection the reader opens the source again where it broke off, and the request that meets the break gets its
// frame from there, or a time-out at its limit; later ones get wait frames while it connects. Never the end, as the
// last frame again with S_FALSE. Without reconnection, the request that meets the break answers kErrConnectionLost,
// and the next one is served again.
TEST_P(BrokenConnection, GivesNoWrongFrameAndGoesOnWithTheNext) {
  const bool reconnects = GetParam().reconnects;
  std::vector<int> numbers = OpenAndBreakMidway(reconnects ? "network.reconnect=true" : "network.reconnect=false");
  // Requests that wait a minute have their frame; those that wait little see the tries of a server that errs.
  const bool waitsLittle = reconnects && GetParam().failures > 0;
  if (waitsLittle) host.wait = 20 * kMillisecond;
  // Wait frames come at once, for as long as the connection takes.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int losses = 0;
  for (Delivery frame; numbers.size() < kFrames;) {
    const int next = static_cast<int>(numbers.size());
    frame = host.AtIndex(next);
    if (!reconnects && frame.result == kErrConnectionLost && ++losses < 100) continue;
    const bool waiting = frame.result == kErrTimeout || IsWaitFrame(frame);
    if (waitsLittle && waiting && std::chrono::steady_clock::now() < giveUp) continue;
    ASSERT_EQ(frame.result, S_OK) << std::hex << frame.result << " at " << std::dec << next;
    ASSERT_TRUE(IsTrue(frame)) << frame.Number() << " as " << frame.Record().timecode.frameIndex;
    ASSERT_EQ(frame.Number(), next);
    ASSERT_EQ(frame.Record().flags & kFrameLast, next == kFrames - 1 ? kFrameLast : 0u) << next;
    numbers.push_back(frame.Number());
  }
  EXPECT_EQ(server.ClosedCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Http, BrokenConnection,
                         testing::Values(Break{"clip.mp4", 0, true}, Break{"clip.mp4", 3, true},
                                         Break{"clip.ts", 0, true}, Break{"clip.ts", 3, true},
                                         Break{"clip.mp4", 0, false}, Break{"clip.mp4", 3, false},
                                         Break{"clip.ts", 0, false}, Break{"clip.ts", 3, false}),
                         [](const auto& param) {
                           const Break& kind = param.param;
                           return kind.clip.substr(5) + "_" + std::to_string(kind.failures) + "_errors" +
                                  (kind.reconnects ? "_reconnecting" : "");
                         });

struct Refusal {
  std::string clip;
  int status;  ///< What the server answers from then on; 0 for the whole file to every request for a range.
  bool reconnects;
};

// A server that refuses what it gave before is not the end of the source: each frame that needs it answers
// kErrConnectionLost, or with reconnection a time-out at the request's limit or a wait frame, and a frame that comes
// is its own.
TEST(ServerRefusal, IsNeverTakenForTheEnd) {
  const Refusal cases[] = {{"clip.mp4", 500, false}, {"clip.mp4", 404, false}, {"clip.mp4", 416, false},
                           {"clip.mp4", 0, false},   {"clip.ts", 500, false},  {"clip.ts", 404, false},
                           {"clip.mp4", 503, true},  {"clip.mp4", 0, true},    {"clip.ts", 503, true}};
  for (const auto& [name, status, reconnects] : cases) {
    SCOPED_TRACE(name + " " + std::to_string(status) + (reconnects ? " reconnecting" : ""));
    ScratchDir folder;
    folder.Copy(NetworkClip(name));
    HttpServer server(folder.Root());
    Host host;
    ASSERT_EQ(host.OpenReader(server.Url(name), reconnects ? "" : "network.reconnect=false"), S_OK);
    // To the end and back, so that the server is asked for what lies behind.
    ASSERT_EQ(host.AtIndex(kFrames - 1).Number(), kFrames - 1);
    status > 0 ? server.Fail(name, status, INT32_MAX) : server.IgnoreRanges();
    // A reconnection that cannot succeed holds the request that meets it to its limit.
    if (reconnects) host.wait = kSecond;
    int lost = 0;
    for (const int index : {40, 41, 200, 100, 300, 20}) {
      const Delivery frame = host.AtIndex(index);
      ASSERT_NE(frame.result, kErrEndOfStream) << index;
      if (frame.result == kErrConnectionLost || (reconnects && (IsWaitFrame(frame) || frame.result == kErrTimeout))) {
        ++lost;
        continue;
      }
      ASSERT_EQ(frame.result, S_OK) << std::hex << frame.result << " at " << std::dec << index;
      EXPECT_TRUE(IsTrue(frame)) << frame.Number() << " as " << frame.Record().timecode.frameIndex;
    }
    // A reconnection to a server that gives the whole file brings each frame asked for.
    EXPECT_TRUE(lost > 0 || (reconnects && status == 0));
  }
}

enum class Ranges {
  kGiven,
  kIgnored,      ///< It says that it takes them, and answers each request for one with the whole file.
  kUnmentioned,  ///< The same, but it says nothing of them, as a plain static file server may.
};

struct RangelessServer {
  std::string clip;
  Ranges ranges;
  uint64_t statedLength;  ///< What it says that each file holds; 0 for the truth.
  std::string options;
};

constexpr uint64_t kHuge = 1'000'000'000'000'000;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The sanitizers, which are there for the threads and the memory and not for each kind of server, take one of each.
const RangelessServer kRangelessServers[] = {
    {"clip.ts", Ranges::kIgnored, 0, ""},
    {"clip.mkv", Ranges::kUnmentioned, 0, "stravex=false"},
    {"clip.mp4", Ranges::kGiven, kHuge, ""},
};
#else
const RangelessServer kRangelessServers[] = {
    {"clip.ts", Ranges::kIgnored, 0, ""},
    {"clip.ts", Ranges::kIgnored, 0, "stravex=false"},
    {"clip.mkv", Ranges::kIgnored, 0, ""},
    {"clip.mp4", Ranges::kIgnored, 0, ""},
    {"clip.ts", Ranges::kUnmentioned, 0, ""},
    {"clip.mkv", Ranges::kUnmentioned, 0, ""},
    {"clip.mp4", Ranges::kUnmentioned, 0, ""},
    {"clip.ts", Ranges::kGiven, kHuge, ""},
    {"clip.mkv", Ranges::kGiven, kHuge, ""},
    {"clip.mp4", Ranges::kGiven, kHuge, ""},
    {"clip.ts", Ranges::kIgnored, kHuge, ""},
    {"clip.mkv", Ranges::kIgnored, kHuge, ""},
    {"clip.mkv", Ranges::kIgnored, 0, "stravex=false"},
    {"clip.mp4", Ranges::kIgnored, 0, "stravex=false"},
    {"clip.ts", Ranges::kUnmentioned, 0, "stravex=false"},
    {"clip.mkv", Ranges::kGiven, kHuge, "stravex=false"},
};
#endif

// A server that takes no byte ranges, says that it does and sends the whole file to every request for one, or states
// a length that its file does not have: the source cannot seek, and is read from its start to every frame asked for,
// in either direction and in either mode. Its length is what the file itself states or none, never one made up from
// the bytes, and every request ends within its limit.
TEST(RangelessServer, GivesEveryFrameAskedForFromTheStart) {
  constexpr auto kWait = 2s;

  for (const auto& [name, ranges, statedLength, options] : kRangelessServers) {
    const char* const kRanges[] = {"", " ignoring ranges", " saying nothing of ranges"};
    SCOPED_TRACE(name + kRanges[static_cast<int>(ranges)] + (statedLength ? " stating 10^15 bytes " : " ") + options);
    ScratchDir folder;
    folder.Copy(NetworkClip(name));
    HttpServer server(folder.Root());
    if (ranges != Ranges::kGiven) server.IgnoreRanges(/*saysSo=*/ranges == Ranges::kIgnored);
    if (statedLength > 0) server.StateLength(statedLength);
    Host host;
    ASSERT_EQ(host.OpenReader(server.Url(name), options), S_OK);
    const double length = host.Duration();
    EXPECT_TRUE(length == -1 || std::abs(length - kFrames / 25.0) < 0.05) << length;

    host.wait = std::chrono::duration_cast<std::chrono::duration<Time, std::ratio<1, kSecond>>>(kWait).count();
    const auto timed = [&](const std::function<Delivery()>& request) {
      const auto asked = std::chrono::steady_clock::now();
      Delivery frame = request();
      EXPECT_LT(std::chrono::steady_clock::now() - asked, kWait + 500ms);
      return frame;
    };
    // Where the stated length is false, the data ends as a connection that breaks off does, which a request that
    // reads there meets at its limit, and a request after it too, as after any connection that broke off.
    const bool endsAsItSays = statedLength == 0;
    const std::vector<int> indices = endsAsItSays ? std::vector{10, 375, 120, 499, 60} : std::vector{10, 375, 120, 60};
    for (const int index : indices) {
      const Delivery frame = timed([&] { return host.AtIndex(index); });
      ASSERT_EQ(frame.result, S_OK) << index;
      EXPECT_EQ(frame.Number(), index);
      EXPECT_TRUE(IsTrue(frame)) << frame.Number() << " as " << frame.Record().timecode.frameIndex;
    }
    for (const int index : {59, 58}) {
      const Delivery frame = timed([&] { return host.Next("reverse=true"); });
      ASSERT_EQ(frame.result, S_OK) << index;
      EXPECT_EQ(frame.Number(), index);
      EXPECT_TRUE(IsTrue(frame));
    }
    if (!endsAsItSays) {
      // The request that reads there, with reconnection too, ends with a code, or at a file that states its frames
      // with the last one again; a new connection ends at the same place. The frames before it come again.
      Delivery frame = timed([&] { return host.AtIndex(kFrames - 30); });
      for (int next = kFrames - 29; frame.result == S_OK && next <= kFrames; ++next) {
        EXPECT_EQ(frame.Number(), next - 1);
        frame = timed([&] { return host.Next(); });
      }
      const bool endsAsAFile = frame.result == S_FALSE && frame.Number() == kFrames - 1;
      EXPECT_TRUE(frame.result == kErrConnectionLost || frame.result == kErrTimeout || endsAsAFile)
          << std::hex << frame.result;
      // Wait frames while the one connection that finds the same end is under way, and not for ever.
      Delivery again;
      EXPECT_TRUE(Eventually([&] { return !IsWaitFrame(again = timed([&] { return host.AtIndex(100); })); }));
      ASSERT_EQ(again.result, S_OK);
      EXPECT_EQ(again.Number(), 100);
      continue;
    }
    const Delivery beyond = timed([&] { return host.AtIndex(kFrames + 100); });
    EXPECT_EQ(beyond.result, S_FALSE);
    EXPECT_EQ(beyond.Number(), kFrames - 1);
  }
}

// A segment of an HLS playlist that fails once is asked for again; one that stays missing, or holds no transport
// stream, is passed over to the end, and every frame is its own: none of the missing segment's, nor one in their place.
TEST(PlaylistSegment, ThatFailsIsFetchedAgainOrPassedOver) {
  constexpr int kSegmentFrames = 25;
  constexpr int kPlaylistFrames = 8 * kSegmentFrames;
  const Path playlist = MakeClip({.name = "ts.m3u8",
                                  .options = "-c:v mpeg2video -g 25 -sc_threshold 1000000000 -c:a mp2 -hls_time 1 "
                                             "-hls_list_size 0",
                                  .frames = kPlaylistFrames,
                                  .audioChannels = 2});
  const struct {
    int status;  ///< Of every request for the fourth segment; 503 only for the first. 0 for garbage in its place.
    bool isLost;
  } cases[] = {{503, false}, {404, true}, {0, true}};
  for (const auto& [status, isLost] : cases) {
    SCOPED_TRACE(status);
    ScratchDir folder;
    for (const auto& entry : std::filesystem::directory_iterator(playlist.parent_path())) folder.Copy(entry.path());
    if (status == 0) folder.Write("ts3.ts", std::string(5000, 'U'));
    HttpServer server(folder.Root());
    if (status > 0) server.Fail("ts3.ts", status, status == 503 ? 1 : INT32_MAX);
    Host host;
    ASSERT_EQ(host.OpenReader(server.Url("ts.m3u8")), S_OK);
    std::set<int> numbers;
    Delivery frame;
    for (int request = 0; request < 2 * kPlaylistFrames && frame.result != S_FALSE; ++request) {
      frame = host.Next();
      ASSERT_TRUE(Succeeded(frame.result)) << std::hex << frame.result << " after " << std::dec << numbers.size();
      ASSERT_TRUE(IsTrue(frame)) << frame.Number() << " as " << frame.Record().timecode.frameIndex;
      numbers.insert(frame.Number());
    }
    EXPECT_EQ(frame.Number(), kPlaylistFrames - 1);
    const int lostFrom = 3 * kSegmentFrames;
    for (int number = 0; number < kPlaylistFrames; ++number) {
      const bool isInLostSegment = number >= lostFrom && number < lostFrom + kSegmentFrames;
      // The picture before a lost segment waits for a packet after it to show that it is whole.
      if (isLost && number == lostFrom - 1) continue;
      EXPECT_EQ(numbers.contains(number), !(isLost && isInLostSegment)) << number;
    }
  }
}

// What is missing, out of reach or in no known format says which, as docs/hosts.md lists the codes.
TEST(OpenResult, SaysWhatIsWrong) {
  ScratchDir folder;
  std::ofstream(folder / "empty.mov").close();
  std::ofstream(folder / "notes.mov") << std::string(20000, 'x');
  std::filesystem::create_directory(folder / "folder.mov");
  folder.Copy(MakeClip({}));
  HttpServer server(folder.Root());
  std::string refused;
  {
    const HttpServer gone(folder.Root());
    refused = gone.Url("clip.mov");
  }
  const struct {
    std::string source;
    HRESULT result;
  } cases[] = {
      {(folder / "missing.mov").string(), kErrFileNotFound},
      {(folder / "missing" / "clip.mov").string(), kErrPathNotFound},
      {(folder / "folder.mov").string(), E_ACCESSDENIED},
      {(folder / "empty.mov").string(), kErrCannotOpen},
      {(folder / "notes.mov").string(), kErrCannotOpen},
      {server.Url("missing.mov"), kErrFileNotFound},
      {server.Url("notes.mov"), kErrCannotOpen},
      {refused, kErrPathNotFound},
      {server.Url("forbidden.mov"), E_ACCESSDENIED},
      {server.Url("unauthorized.mov"), E_ACCESSDENIED},
      {server.Url("failing.mov"), kErrConnectionLost},
      {server.Url("unavailable.mov"), kErrConnectionLost},
  };
  const std::pair<const char*, int> failures[] = {
      {"forbidden.mov", 403}, {"unauthorized.mov", 401}, {"failing.mov", 500}, {"unavailable.mov", 503}};
  for (const auto& [name, status] : failures) {
    folder.Copy(folder / "clip.mov", name);
    server.Fail(name, status, 1000);
  }
  // The reader, and the file object's older mode, which reads its sources itself.
  for (const bool older : {false, true}) {
    const auto open = [&](Host& host, const std::string& source, const std::string& options = "") {
      return older ? host.OpenPlayer(source, "stravex=false " + options) : host.OpenReader(source, options);
    };
    for (const auto& [source, result] : cases) {
      Host host;
      EXPECT_EQ(open(host, source), result) << source << (older ? " in the older mode" : "");
      if (!older) {
        EXPECT_EQ(host.Next().result, kErrNothingOpen) << source;
      }
    }

    server.Stall();
    Host host;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open(host, server.Url("clip.mov"), "open_url.max_wait=1000"), kErrTimeout) << older;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    server.Resume();
  }
}

TEST(OpenResult, AFrameBeforeOpenAndAfterCloseFindsNothingOpen) {
  Host host;
  EXPECT_EQ(host.Next().result, kErrNothingOpen);
  EXPECT_EQ(host.AtTime(1).result, kErrNothingOpen);
  ASSERT_EQ(host.OpenReader(MakeClip({})), S_OK);
  EXPECT_EQ(host.AtIndex(3).Number(), 3);
  host.reader->Close();
  EXPECT_EQ(host.AtIndex(3).result, kErrNothingOpen);
  EXPECT_EQ(host.Next().result, kErrNothingOpen);
}

// Beyond the end is beyond the end, however it is asked for; negative values count frames on from the last one.
TEST(FrameRequest, BeyondTheEndAndNegativeCountsAnswerAsDocumented) {
  constexpr int kLast = 49;
  Host host;
  ASSERT_EQ(host.OpenReader(MakeClip({.name = "fifty.mov", .frames = kLast + 1})), S_OK);
  const struct {
    int index;  ///< Or, when it is kNoIndex, `seconds`.
    double seconds;
    std::string hints;
    HRESULT result;
    int number;
  } cases[] = {
      {-3, 0, "", S_OK, 2},
      {10, 0, "", S_OK, 10},
      {-2, 0, "", S_OK, 12},
      {kNoIndex, -5, "", S_OK, 17},
      {kNoIndex, -0.5, "", S_OK, 18},
      {kNoIndex, -2.7, "", S_OK, 20},
      {-100, 0, "", S_OK, kLast},
      {-100, 0, "", S_FALSE, kLast},
      {30, 0, "", S_OK, 30},
      {INT32_MIN, 0, "", S_OK, kLast},
      {30, 0, "", S_OK, 30},
      {kNoIndex, -std::numeric_limits<double>::infinity(), "", S_OK, kLast},
      {INT32_MIN, 0, "direct=true", S_FALSE, kLast},
      {-1, 0, "direct=true", kErrEndOfStream, kNoFrameNumber},
      {kLast, 0, "", S_OK, kLast},
      {kLast + 1, 0, "", S_FALSE, kLast},
      {1000, 0, "", S_FALSE, kLast},
      {kNoIndex, 2.0, "", S_FALSE, kLast},
      {kNoIndex, 1.99, "", S_OK, kLast},
      {kNoIndex, 1e9, "reverse=true", S_FALSE, kLast},
      {kLast + 1, 0, "direct=true", kErrEndOfStream, kNoFrameNumber},
      {5, 0, "direct=true", S_OK, 5},
      {kNoIndex, 3.0, "direct=true", kErrEndOfStream, kNoFrameNumber},
      {-1, 0, "", S_OK, 6},
  };
  for (const auto& [index, seconds, hints, result, number] : cases) {
    const Delivery frame = index == kNoIndex ? host.AtTime(seconds, hints) : host.AtIndex(index, hints);
    const std::string asked = index == kNoIndex ? std::to_string(seconds) + " s" : std::to_string(index);
    EXPECT_EQ(frame.result, result) << asked << " " << hints;
    EXPECT_EQ(frame.Number(), number) << asked << " " << hints;
    EXPECT_TRUE(!frame.frame || IsTrue(frame)) << asked;
  }
  EXPECT_EQ(host.AtTime(std::numeric_limits<double>::quiet_NaN()).result, E_INVALIDARG);
}

// A server that sends at half the pace at which the pictures play: every frame that comes is true, every request
// ends at its limit, and BreakWait ends one that has none.
TEST(SlowServer, GivesTrueFramesAndEndsEachWaitAtItsLimit) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kLimit = 300ms;
  constexpr auto kLate = 1s;
  ScratchDir folder;
  const Path clip = folder.Copy(NetworkClip("clip.ts"));
  HttpServer server(folder.Root());
  const size_t halfPace = file_size(clip) * 25 / (2 * kFrames);
  server.Throttle(halfPace);
  Host host;
  // FFmpeg reads the end of a transport stream for its length, and its way back to the start is cut off with the
  // rest of an open that has run out of time; then the open has failed.
  const auto opening = Clock::now();
  EXPECT_EQ(host.OpenReader(server.Url("clip.ts"), "open_url.max_wait=2000"), kErrTimeout);
  EXPECT_LT(Clock::now() - opening, 2s + kLate);
  server.Throttle(0);
  ASSERT_EQ(host.OpenReader(server.Url("clip.ts"), "network.buffer_min=0"), S_OK);
  server.Throttle(halfPace);
  host.wait = std::chrono::duration_cast<std::chrono::duration<Time, std::ratio<1, kSecond>>>(kLimit).count();
  // Reading on, then jumps that each ask the server again.
  std::mt19937 random(3);
  int delivered = 0;
  for (int request = 0; request < 48; ++request) {
    const bool jumps = request >= 30 && request % 3 == 0;
    const int index = jumps ? static_cast<int>(random() % 100) : -1;
    const auto start = Clock::now();
    const Delivery frame = jumps ? host.AtIndex(index) : host.Next();
    EXPECT_LT(Clock::now() - start, kLimit + kLate);
    if (frame.result == kErrTimeout) continue;
    ASSERT_TRUE(Succeeded(frame.result)) << std::hex << frame.result;
    if (IsWaitFrame(frame)) continue;
    EXPECT_TRUE(IsTrue(frame)) << frame.Number() << " as " << frame.Record().timecode.frameIndex;
    if (jumps && frame.result == S_OK) {
      EXPECT_EQ(frame.Number(), index);
    }
    ++delivered;
  }
  EXPECT_GT(delivered, 5);

  host.wait = kWaitForever;
  auto far = std::async(std::launch::async, [&] { return host.AtIndex(kFrames - 10).result; });
  ASSERT_EQ(far.wait_for(200ms), std::future_status::timeout);
  const auto broken = Clock::now();
  while (far.wait_for(20ms) == std::future_status::timeout) host.reader->BreakWait();
  EXPECT_EQ(far.get(), E_ABORT);
  EXPECT_LT(Clock::now() - broken, kLate);
}

// Garbage in the middle of what a server sends: no picture comes for another frame's, forwards or at random.
TEST(GarbledServer, GivesNoPictureForAnotherFramesOne) {
  ScratchDir folder;
  const Path clip = folder.Copy(NetworkClip("clip.ts"));
  {
    std::fstream bytes(clip, std::ios::in | std::ios::out | std::ios::binary);
    std::mt19937 random(4);
    for (const double share : {0.3, 0.6}) {
      bytes.seekp(static_cast<std::streamoff>(file_size(clip) * share));
      for (int i = 0; i < 4096; ++i) bytes.put(static_cast<char>(random()));
    }
  }
  HttpServer server(folder.Root());
  Host host;
  ASSERT_EQ(host.OpenReader(server.Url("clip.ts")), S_OK);
  const auto isNoOther = [](const Delivery& frame) { return frame.Number() == kNoFrameNumber || IsTrue(frame); };
  int delivered = 0;
  for (Delivery frame; (frame = host.Next()).result == S_OK; ++delivered) {
    ASSERT_TRUE(isNoOther(frame)) << frame.Number() << " as " << frame.Record().timecode.frameIndex;
  }
  EXPECT_GT(delivered, kFrames / 2);
  std::mt19937 random(5);
  for (int request = 0; request < 40; ++request) {
    const int index = static_cast<int>(random() % kFrames);
    const Delivery frame = host.AtIndex(index);
    ASSERT_TRUE(Succeeded(frame.result)) << std::hex << frame.result << " at " << std::dec << index;
    EXPECT_TRUE(isNoOther(frame)) << frame.Number() << " as " << frame.Record().timecode.frameIndex;
  }
}

}  // namespace
}  // namespace drevo::test
