// Reading through the server process, and from senders in other processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include "sender/sender_process.h"
#include "support/clip.h"
#include "support/http_server.h"
#include "system/host.h"
#include "system/loaded_module.h"

namespace drevo::test {
namespace {

Path Clip() {
  return MakeClip(
      {.options = "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le", .frames = 40, .audioChannels = 2, .audioTracks = 2});
}

int ServerOf(Host& host) { return std::stoi(host.Get("quorel_pid").value()); }

/// As /proc tells it: "T" when stopped, "Z" when waiting to be reaped, "S" when it sleeps, empty when gone. Of one of
/// its threads, where `thread` is given.
std::string StateOf(int process, std::optional<int> thread = std::nullopt) {
  std::string id, name, state;
  const std::string path = "/proc/" + std::to_string(process) + (thread ? "/task/" + std::to_string(*thread) : "");
  std::ifstream(path + "/stat") >> id >> name >> state;
  return state;
}

/// A process that waits to be reaped has ended too.
bool HasEnded(int process) {
  const std::string state = StateOf(process);
  return state.empty() || state == "Z";
}

/// Stops the process as a decoder in an endless loop would, and returns once it stands still: on a loaded machine it
/// may go on to answer a request or two after the signal.
void Hang(int process) {
  ASSERT_EQ(kill(process, SIGSTOP), 0);
  ASSERT_TRUE(Eventually([&] { return StateOf(process) == "T"; })) << StateOf(process);
}

void KillServer(Host& host) {
  const int server = ServerOf(host);
  ASSERT_EQ(kill(server, SIGKILL), 0);
  ASSERT_TRUE(Eventually([&] { return HasEnded(server); }));
}

bool HasChildren() { return waitpid(-1, nullptr, WNOHANG) != -1; }

void ExpectSame(const Delivery& remote, const Delivery& local) {
  ASSERT_TRUE(local.frame);
  EXPECT_EQ(remote.result, local.result);
  EXPECT_EQ(remote.Number(), local.Number());
  EXPECT_EQ(remote.Record(), local.Record());
  EXPECT_EQ(remote.Info().videoFormat, local.Info().videoFormat);
  EXPECT_TRUE(remote.Picture() == local.Picture());
  EXPECT_TRUE(remote.Audio() == local.Audio());
}

/// How much later than the BreakWait or Close that ends it a wait on a hung server ends.
constexpr auto kHungServerSlack = 1500ms;
/// How much later than its own limit a request ends, whatever the server does: the time for its thread to come back on
/// a loaded machine.
constexpr auto kLimitSlack = 350ms;

using Clock = std::chrono::steady_clock;

TEST(Server, GivesWhatALocalReaderGivesAndEndsWithTheClose) {
  Host remote, local;
  remote.Set("mirror", "vert");
  remote.Set("external_process", "true");
  ASSERT_EQ(remote.OpenReader(Clip(), "audio_gain=-6"), S_OK);
  ASSERT_EQ(local.OpenReader(Clip(), "audio_gain=-6 mirror=vert"), S_OK);
  EXPECT_EQ(remote.Get("_process_pid_"), remote.Get("quorel_pid"));
  EXPECT_NE(ServerOf(remote), getpid());
  EXPECT_EQ(remote.Duration(), local.Duration());
  EXPECT_EQ(remote.Get("info::video.0"), local.Get("info::video.0").value());
  EXPECT_EQ(remote.Get("absent"), std::nullopt);

  for (const int index : {-1, -1, 30, -1, 7, 39, -1}) ExpectSame(remote.AtIndex(index), local.AtIndex(index));
  ExpectSame(remote.AtTime(0.5, "reverse=true"), local.AtTime(0.5, "reverse=true"));
  const FormatDescriptor larger = {.video = {.fourcc = kFourccARGB32, .width = 320, .height = 240}};
  const Delivery kept = remote.AtIndexAs(larger, 3);
  EXPECT_EQ(remote.AtIndexAs({.video = {.fourcc = kFourccNV12}}, 3).result, kErrUnsupportedFormat);

  EXPECT_EQ(remote.reader->Close(), S_OK);
  EXPECT_EQ(remote.Next().result, kErrNothingOpen);
  EXPECT_FALSE(HasChildren());
  ExpectSame(kept, local.AtIndexAs(larger, 3));
  EXPECT_EQ(remote.OpenReader("/no/such.mov"), local.OpenReader("/no/such.mov"));
  ASSERT_EQ(remote.OpenPlayer(Clip()), S_OK);
  EXPECT_FALSE(HasChildren()) << "neither a failed open nor the player keeps a server";
  remote.player->Play();
  const Delivery pushed = remote.receiver.Take(1).at(0);
  EXPECT_TRUE(pushed.Picture() == local.AtIndex(0).Picture()) << "the player, which reads here, mirrors here";
  EXPECT_TRUE(pushed.Audio() == local.AtIndex(0).Audio());
}

TEST(Server, IsReplacedAfterACrashWithoutTheHostNoticing) {
  Host remote, local;
  ASSERT_EQ(remote.OpenReader(Clip(), "external_process=true audio_track=0"), S_OK);
  ASSERT_EQ(local.OpenReader(Clip(), "audio_track=0"), S_OK);
  ExpectSame(remote.AtIndex(10), local.AtIndex(10));
  KillServer(remote);
  ExpectSame(remote.Next(), local.Next());
  KillServer(remote);
  ExpectSame(remote.AtIndex(30, "reverse=true"), local.AtIndex(30, "reverse=true"));
  KillServer(remote);
  EXPECT_EQ(remote.Next("reverse=true").Number(), 29);

  EXPECT_EQ(remote.Set("audio_track", "1"), local.Set("audio_track", "1"));
  EXPECT_TRUE(remote.AtIndex(20).Audio() == local.AtIndex(20).Audio());
  KillServer(remote);
  EXPECT_EQ(remote.Get("audio_track"), "1") << "a property call starts the next server too";
  ExpectSame(remote.Next(), local.Next());

  ASSERT_EQ(remote.OpenReader(Clip(), "external_process=false"), S_OK);
  EXPECT_FALSE(HasChildren());
}

// A frame's picture lies in memory that the host shares with its server, which writes there again only once the host
// has let the frame go: the server decodes into it, and sends a picture twice as its place, not as a copy. However
// many frames the host holds, and once their server has died or ended, each stays as it was; a host that draws on one
// draws on a copy of its own.
TEST(Server, LeavesTheFramesThatItsHostHoldsAsTheyAreThroughItsEnd) {
  Host remote, local;
  ASSERT_EQ(remote.OpenReader(Clip(), "external_process=true"), S_OK);
  ASSERT_EQ(local.OpenReader(Clip()), S_OK);
  std::vector<Delivery> held = {remote.AtIndex(0)};
  const Delivery drawn = remote.AtIndex(0);
  EXPECT_EQ(drawn.Info().video, held[0].Info().video) << "one picture, not two copies";
  ASSERT_EQ(drawn.frame->DrawText(u"X", 4, 0, 0, 0), S_OK);
  EXPECT_NE(drawn.Info().video, held[0].Info().video);
  for (int index = 1; index < 20; ++index) held.push_back(remote.Next());
  KillServer(remote);
  for (int index = 20; index < 30; ++index) held.push_back(remote.Next());
  held.push_back(remote.AtIndex(10));
  ASSERT_EQ(remote.reader->Close(), S_OK);
  ASSERT_FALSE(HasChildren());
  for (int index = 0; index < 30; ++index) ExpectSame(held[index], local.AtIndex(index));
  ExpectSame(held.back(), local.AtIndex(10));
}

TEST(Server, HoldsUpNeitherABreakNorAClose) {
  const ScratchDir folder;
  const Path clip = folder.Copy(
      MakeClip({.name = "web.mov", .options = "-c:v rawvideo -pix_fmt uyvy422 -movflags faststart", .frames = 100}));
  HttpServer web(folder.Root());
  web.StallAt(file_size(clip) / 2);
  Host host;
  ASSERT_EQ(host.OpenReader(web.Url("web.mov"), "external_process=true read_url.max_wait=600000"), S_OK);

  auto broken = std::async([&] { return host.AtIndex(90).result; });
  EXPECT_EQ(broken.wait_for(50ms), std::future_status::timeout);
  while (broken.wait_for(5ms) == std::future_status::timeout) host.reader->BreakWait();
  EXPECT_EQ(broken.get(), E_ABORT);

  Hang(ServerOf(host));
  auto hung = std::async([&] { return host.AtIndex(90).result; });
  EXPECT_EQ(host.reader->Close(), S_OK);
  EXPECT_TRUE(Failed(hung.get()));
  EXPECT_FALSE(HasChildren());
}

/// The result of `request`, which must come long before a test would be given up: no wait of the module is unlimited.
HRESULT WithinLimit(const std::function<HRESULT()>& request) {
  auto answer = std::async(std::launch::async, request);
  if (answer.wait_for(30s) == std::future_status::timeout) ADD_FAILURE() << "the request still waits";
  return answer.get();
}

TEST(Server, ThatHangsEndsTheWaitAtItsLimitABreakOrACloseAndIsReplaced) {
  Host remote, local;
  ASSERT_EQ(remote.OpenReader(Clip(), "external_process=true"), S_OK);
  ASSERT_EQ(local.OpenReader(Clip()), S_OK);
  ExpectSame(remote.AtIndex(5), local.AtIndex(5));
  const int first = ServerOf(remote);
  Hang(first);
  remote.wait = 2 * kSecond;
  auto asked = Clock::now();
  EXPECT_EQ(WithinLimit([&] { return remote.AtIndex(10).result; }), kErrTimeout);
  EXPECT_LT(Clock::now() - asked, 2s + kLimitSlack);
  EXPECT_TRUE(Eventually([&] { return HasEnded(first); })) << "the hung server is given up";
  ExpectSame(remote.AtIndex(10), local.AtIndex(10));
  ExpectSame(remote.Next(), local.Next());

  // Each call that ends the wait is made once, as a host makes it.
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "Close" : "BreakWait");
    const int server = ServerOf(remote);
    EXPECT_NE(server, first);
    Hang(server);
    remote.wait = kWaitForever;
    auto waiting = std::async(std::launch::async, [&] { return remote.AtIndex(30).result; });
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    asked = Clock::now();
    byClose ? remote.reader->Close() : remote.reader->BreakWait();
    ASSERT_EQ(waiting.wait_for(kHungServerSlack), std::future_status::ready);
    EXPECT_EQ(waiting.get(), E_ABORT);
    EXPECT_LT(Clock::now() - asked, kHungServerSlack) << "including the call that ended it";
    EXPECT_TRUE(Eventually([&] { return HasEnded(server); }));
    if (byClose) break;
    // The next server goes on from the frame delivered last.
    ExpectSame(remote.Next(), local.AtIndex(12));
  }
  EXPECT_EQ(remote.Next().result, kErrNothingOpen);
}

// A server that answers after the host's limit, but in the time that an answer may take to come: the request ends at
// its limit all the same, the server is kept, and the frame that it gave meanwhile is not taken for delivered.
TEST(Server, ThatAnswersAfterTheLimitIsKeptAndGoesOnFromTheFrameDeliveredLast) {
  Host remote, local;
  ASSERT_EQ(remote.OpenReader(Clip(), "external_process=true"), S_OK);
  ASSERT_EQ(local.OpenReader(Clip()), S_OK);
  ExpectSame(remote.AtIndex(5), local.AtIndex(5));
  const int server = ServerOf(remote);
  Hang(server);
  remote.wait = kSecond;
  const auto asked = Clock::now();
  EXPECT_EQ(WithinLimit([&] { return remote.Next().result; }), kErrTimeout);
  EXPECT_LT(Clock::now() - asked, 1s + kLimitSlack);
  // A tenth of a second after the limit: the server would be given up by now, but for the half second that its reply
  // still has to come.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(kill(server, SIGCONT), 0);
  remote.wait = kWaitForever;
  ExpectSame(remote.Next(), local.Next());
  ExpectSame(remote.Next(), local.Next());
  EXPECT_EQ(ServerOf(remote), server);
  EXPECT_FALSE(HasEnded(server));
}

/// What befalls a server while a request of its host is under way. The server stands still before the request is
/// made, so that the request cannot end before the fault comes, and the fault comes once the host is inside its call.
enum class Fault {
  kKill,         ///< It dies.
  kKillTheNext,  ///< It dies, and so does its replacement, while that starts or opens the source.
  kStop,         ///< It hangs for good.
  kStopTheNext,  ///< It dies, and its replacement hangs while it starts or opens the source.
};

/// One host that asks at random, by index, by time, or for the frame after or before the one it was given last, while
/// its servers die or hang in the middle of each request. Every answer is the frame asked for (its painted number, its
/// record and its picture those of a reader of its own) or a code of a server that failed, and every request ends
/// within its limit and half a second.
class FaultyServers {
 public:
  FaultyServers(const std::vector<Delivery>& truth, uint32_t seed) : truth_(truth), random_(seed) {}

  void Run(int rounds) {
    ASSERT_EQ(host_.OpenReader(Clip(), "external_process=true open_file.max_wait=" + std::to_string(kOpenLimitMs)),
              S_OK);
    host_.wait = 20 * kSecond;
    Expect(host_.AtIndex(0), 0);
    for (int round = 0; round < rounds; ++round) {
      const auto fault = static_cast<Fault>(random_() % 4);
      SCOPED_TRACE("round " + std::to_string(round) + ", fault " + std::to_string(static_cast<int>(fault)));
      Round(fault);
      // The next server goes on from the frame delivered last.
      host_.wait = 20 * kSecond;
      Ask();
    }
    // The host goes while the request that its server hangs in is still awaited.
    Round(Fault::kStop);
  }

 private:
  static constexpr Time kLimit = kSecond;
  static constexpr auto kLimitAndSlack = 1500ms;
  /// That of the open of each server.
  static constexpr int kOpenLimitMs = 2000;

  void Round(Fault fault) {
    const int first = ServerOf(host_);
    Hang(first);
    host_.wait = kLimit;
    std::atomic<bool> asking = false;
    const auto asked = Clock::now();
    auto answer = std::async(std::launch::async, [&] {
      asking = true;
      Ask();
    });
    while (!asking) std::this_thread::yield();
    const auto answered = [&] { return answer.wait_for(0s) == std::future_status::ready; };
    std::optional<int> stopped;
    // By when a server that hangs is killed: once its reply is half a second late, though no request asks for it.
    auto killedBy = asked + kLimitAndSlack + kLimitSlack;
    if (fault == Fault::kStop) {
      stopped = first;
    } else {
      ASSERT_EQ(kill(first, SIGKILL), 0);
      if (fault == Fault::kKillTheNext || fault == Fault::kStopTheNext) {
        // The replacement names itself once it has started, before it opens the source.
        int next = first;
        Eventually([&] { return answered() || (next = ServerOf(host_)) != first; });
        if (next != first && !answered()) {
          kill(next, fault == Fault::kKillTheNext ? SIGKILL : SIGSTOP);
          if (fault == Fault::kStopTheNext) stopped = next;
          killedBy = Clock::now() + std::chrono::milliseconds(kOpenLimitMs) + kLimitAndSlack - 1s + kLimitSlack;
        }
      }
    }
    answer.get();
    EXPECT_LT(Clock::now() - asked, kLimitAndSlack);
    if (stopped) {
      EXPECT_TRUE(Eventually([&] { return HasEnded(*stopped); }));
      EXPECT_LT(Clock::now(), killedBy);
    }
  }

  /// A request of a kind chosen at random, and its answer checked.
  void Ask() {
    const int frames = static_cast<int>(truth_.size());
    switch (last_ ? random_() % 4 : random_() % 2) {
      case 0: {
        const int index = static_cast<int>(random_() % frames);
        return Expect(host_.AtIndex(index), index);
      }
      case 1: {
        const int index = static_cast<int>(random_() % frames);
        return Expect(host_.AtTime((index + 0.5) / 25), index);
      }
      case 2:
        if (*last_ + 1 < frames) return Expect(host_.Next(), *last_ + 1);
        return Expect(host_.Next("reverse=true"), *last_ - 1);
      default:
        if (*last_ > 0) return Expect(host_.Next("reverse=true"), *last_ - 1);
        return Expect(host_.Next(), *last_ + 1);
    }
  }

  void Expect(const Delivery& frame, int index) {
    if (frame.result != S_OK) {
      EXPECT_TRUE(frame.result == kErrTimeout || IsServerFailure(frame.result)) << std::hex << frame.result;
      EXPECT_FALSE(frame.frame);
      return;
    }
    EXPECT_EQ(frame.Number(), index);
    // Its flags tell how it was reached.
    EXPECT_EQ(frame.Record().start, truth_[index].Record().start);
    EXPECT_EQ(frame.Record().stop, truth_[index].Record().stop);
    EXPECT_EQ(frame.Record().timecode, truth_[index].Record().timecode);
    EXPECT_TRUE(frame.Picture() == truth_[index].Picture());
    last_ = index;
  }

  static bool IsServerFailure(HRESULT result) { return result == kErrCallFailed || result == kErrServerUnavailable; }

  const std::vector<Delivery>& truth_;
  std::minstd_rand random_;
  Host host_;
  std::optional<int> last_;  ///< The frame delivered last.
};

// Four hosts at once, so that servers start and die beside each other, as on a busy machine.
TEST(Server, KilledOrStoppedDuringRequestsGivesTheFrameAskedForOrACodeWithinTheLimit) {
  {
    Host local;
    ASSERT_EQ(local.OpenReader(Clip()), S_OK);
    std::vector<Delivery> truth;
    for (int index = 0; index < 40; ++index) truth.push_back(local.AtIndex(index));
    std::vector<std::jthread> hosts;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      hosts.emplace_back([&, seed] { FaultyServers(truth, seed).Run(4); });
    }
  }
  EXPECT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }))
      << "a request that came late keeps its reader";
}

// An open in place of a source read through a server that hangs: the break or the Close that the host makes once, as
// soon as it has called Open, ends the open within a second, whatever step the open has reached, and so it does for an
// open that would go on in the background. The source of the open stalls, so that only the break can end it.
TEST(Server, ThatHangsHoldsUpNoOpenInItsPlaceThatABreakOrACloseEnds) {
  const ScratchDir folder;
  folder.Copy(Clip(), "stalled.ts");
  HttpServer web(folder.Root());
  web.Stall();
  for (const auto& [byClose, options] :
       {std::pair(false, ""), std::pair(true, ""), std::pair(false, " network.open_async=true"),
        std::pair(true, " network.open_async=true")}) {
    SCOPED_TRACE(std::string(byClose ? "Close" : "BreakWait") + options);
    Host host;
    ASSERT_EQ(host.OpenReader(Clip(), "external_process=true"), S_OK);
    const int server = ServerOf(host);
    Hang(server);
    std::atomic<pid_t> opening = 0;
    auto opened = std::async(std::launch::async, [&] {
      opening = gettid();
      return host.OpenReader(web.Url("stalled.ts"),
                             std::string("external_process=false open_url.max_wait=600000") + options);
    });
    while (!opening) std::this_thread::yield();
    // The host's thread first waits for the server that hangs, inside its call to open.
    ASSERT_TRUE(Eventually([&] { return StateOf(getpid(), opening) == "S"; }));
    const auto broken = Clock::now();
    byClose ? host.reader->Close() : host.reader->BreakWait();
    ASSERT_EQ(opened.wait_for(30s), std::future_status::ready) << "the break was lost";
    EXPECT_EQ(opened.get(), E_ABORT);
    EXPECT_LT(Clock::now() - broken, 1s);
    EXPECT_TRUE(Eventually([&] { return HasEnded(server); }));
  }
}

TEST(Server, EndsWhenItsClientIsKilled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The client runs this test from its start, and so learns the name from the environment.
  setenv("DREVO_SERVER_ID_FILE", (Path(getenv("XDG_CONFIG_HOME")) / "server").c_str(), 0);
  const Path file = getenv("DREVO_SERVER_ID_FILE");
  const Path clip = Clip();
  const auto dieWhileReading = [&] {
    std::filesystem::remove_all(getenv("XDG_CONFIG_HOME"));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) setenv(name, file.parent_path().c_str(), 1);
    Host host;
    host.OpenReader(clip, "external_process=true");
    if (host.Next().Number() == 0) WriteBytes(file, AsBytes(host.Get("quorel_pid").value()));
    raise(SIGKILL);
  };
  EXPECT_EXIT(dieWhileReading(), testing::KilledBySignal(SIGKILL), "");
  const int server = std::stoi(ReadText(file));
  EXPECT_TRUE(Eventually([&] { return HasEnded(server); }));
}

TEST(Sender, IsReadByItsName) {
  for (const char16_t* kind : {u"source", u"pull"}) {
    SenderProcess sender(u"Studio 1", kind);
    Host host, other;
    ASSERT_EQ(host.OpenReader("vn://STUDIO 1", "external_process=true network.open_async=true audio_channels=1"), S_OK);
    EXPECT_EQ(host.OpenReader("vn://Studio 2"), kErrNotFound);
    const Delivery frame = host.AtTime(77);
    EXPECT_EQ(frame.Record().start, 2) << "the open took the first";
    EXPECT_EQ(frame.Picture().size(), 64 * 48 * 2u);
    EXPECT_EQ(frame.Info().audioFormat.channels, 1);
    EXPECT_EQ(host.Duration(), 0);
    EXPECT_EQ(host.Get("_process_pid_"), std::to_string(getpid()));

    ASSERT_EQ(other.OpenReader("vn://Studio 1"), S_OK);
    EXPECT_EQ(host.Next().Record().stop, 2);
    other.reader->Close();
    EXPECT_EQ(host.Next().Record().stop, 1) << "the sender was told";

    sender.Stop(0s);
    EXPECT_EQ(host.Next().result, kErrServerUnavailable);
    EXPECT_EQ(other.OpenReader("vn://Studio 1"), kErrNotFound);
  }
  EXPECT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
}

// A sender in another process that hangs, as one whose producer is stuck: a request, or the open of another reader,
// ends at its own limit, or at once at a BreakWait or a Close, and the Close does not wait for the sender either. Once
// the readers are gone, nothing of the module waits on for the sender.
TEST(Sender, ThatHangsEndsTheWaitAtItsLimitABreakOrAClose) {
  for (const char16_t* kind : {u"source", u"pull"}) {
    SCOPED_TRACE(Narrow(kind));
    SenderProcess sender(u"Studio 3", kind);
    std::optional<Host> owner(std::in_place);
    Host& host = *owner;
    ASSERT_EQ(host.OpenReader("vn://Studio 3"), S_OK);
    EXPECT_EQ(host.Next().result, S_OK);
    Hang(static_cast<int>(sender.Id()));
    host.wait = kSecond;
    const auto asked = Clock::now();
    EXPECT_EQ(WithinLimit([&] { return host.Next().result; }), kErrTimeout);
    EXPECT_LT(Clock::now() - asked, 1s + kLimitSlack);
    for (const bool byClose : {false, true}) {
      SCOPED_TRACE(byClose ? "Close" : "BreakWait");
      host.wait = kWaitForever;
      auto waiting = std::async(std::launch::async, [&] { return host.Next().result; });
      ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
      const auto broken = Clock::now();
      EXPECT_EQ(WithinLimit([&] { return byClose ? host.reader->Close() : host.reader->BreakWait(); }), S_OK);
      ASSERT_EQ(waiting.wait_for(kHungServerSlack), std::future_status::ready);
      EXPECT_EQ(waiting.get(), E_ABORT);
      EXPECT_LT(Clock::now() - broken, kHungServerSlack) << "including the call that ended it";
    }

    std::optional<Host> otherOwner(std::in_place);
    Host& other = *otherOwner;
    const auto opening = Clock::now();
    EXPECT_EQ(WithinLimit([&] { return other.OpenReader("vn://Studio 3", "open_url.max_wait=1000"); }), kErrTimeout);
    EXPECT_LT(Clock::now() - opening, 1s + kLimitSlack);
    for (const bool byClose : {false, true}) {
      SCOPED_TRACE(byClose ? "Close of an open" : "BreakWait of an open");
      auto opened = std::async(std::launch::async, [&] { return other.OpenReader("vn://Studio 3"); });
      ASSERT_EQ(opened.wait_for(200ms), std::future_status::timeout);
      const auto broken = Clock::now();
      EXPECT_EQ(WithinLimit([&] { return byClose ? other.reader->Close() : other.reader->BreakWait(); }), S_OK);
      ASSERT_EQ(opened.wait_for(kHungServerSlack), std::future_status::ready);
      EXPECT_EQ(opened.get(), E_ABORT);
      EXPECT_LT(Clock::now() - broken, kHungServerSlack) << "including the call that ended it";
    }
    owner.reset();
    otherOwner.reset();
    EXPECT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; })) << "a call waits for the sender";
    EXPECT_EQ(StateOf(static_cast<int>(sender.Id())), "T");
  }
}

}  // namespace
}  // namespace drevo::test
