// The soak: many hosts on mixed sources for minutes on end, each doing at random what a host may do, while the process
// is watched for wrong frames, hangs, codes that docs/hosts.md does not give, and growth. Among the sources are faults:
// a server that stalls halfway, a pipe in place of a file, and servers processes that readers stop or kill. Every 15 s
// (and at least six times) all readers let go of their objects, and what the module keeps at rest is measured. It ends
// with a verdict. Too long for CI; scripts/soak runs it.
//
//   drevo-soak [--minutes=5] [--readers=16] [--sources=mxf,dv] [--default-heap] [--memory-limit=512]
//
// The second round runs in a process of its own, the soak started again, with only --memory-limit MiB of address space
// beyond what it holds once its readers' threads are there (0 runs it here, without a limit). A limit of address space
// is one of the whole process, and decoders that memory left unsound on FFmpeg's frame threads are kept for as long as
// the process lives, with their threads (docs/limits.md): there they end with it, and this process's threads, files
// and heap are judged without them. Its wrong frames, hangs and codes count here, and so does its end, where it
// crashed. A request to a server in one of eight has the server stop before it, and die or hang on once the request
// waits for it.
// --sources keeps only the mixed sources whose names hold one of the given texts, to tell which kind grows.
// The soak sets up its heap as docs/limits.md advises hosts to, so that its resident size follows what is in use;
// --default-heap keeps glibc's own settings, under which freed memory piles up in the threads' heaps.

#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string_view>
#include <thread>

#include "support/apart.h"
#include "support/clip.h"
#include "support/http_server.h"
#include "support/lxf_writer.h"
#include "support/mutation.h"
#include "support/presentation.h"
#include "system/host.h"
#include "system/loaded_module.h"

namespace drevo::test {
namespace {

using Clock = std::chrono::steady_clock;
using Random = std::minstd_rand;

struct Settings {
  double minutes = 5;
  int readers = 16;
  /// The address space that the round under a memory limit may add to what its process holds once its readers'
  /// threads are there.
  long memoryLimitMiB = 512;
  std::vector<std::string> sources;  ///< Texts of which a source's name must hold one; all sources when empty.
  bool defaultHeap = false;
  /// Of the process that runs the round under the memory limit: the round's length, the file that lists the sources
  /// and the one that takes its tally. Empty in the soak's own.
  std::optional<double> limitedSeconds;
  std::string sourcesPath;
  std::string tallyPath;
  /// The soak's own arguments, for that process.
  std::vector<std::string> arguments;
};
Settings settings;

/// What the readers of this process did and found.
struct Tally {
  std::atomic<long> steps = 0;
  std::atomic<long> opens = 0;  ///< That succeeded or not.
  std::atomic<long> wrongFrames = 0;
  std::atomic<long> hangs = 0;
  std::atomic<long> unlistedCodes = 0;   ///< Answers with a code that docs/hosts.md does not give.
  std::atomic<long> outOfMemory = 0;     ///< Answers E_OUTOFMEMORY.
  std::atomic<long> ownOutOfMemory = 0;  ///< Steps of the soak's own that found no memory.
  std::atomic<long> killedInside = 0;    ///< Requests that a server died in.
  std::atomic<long> stoppedInside = 0;   ///< Requests that a server hung in.

  /// Every count, in this order, as the round in a process of its own tells them.
  auto Counts() {
    return std::array<std::atomic<long>*, 9>{&steps,          &opens,         &wrongFrames,
                                             &hangs,          &unlistedCodes, &outOfMemory,
                                             &ownOutOfMemory, &killedInside,  &stoppedInside};
  }
};
Tally tally;

/// The first wrong frame, told at the end.
std::mutex firstWrongLock;
std::string firstWrong;

/// A source whose pictures carry their own numbers, from 0.
struct Source {
  std::string name;
  int frames = 0;
  double rate = 25;
  std::string options;
  Time wait = 20 * kSecond;  ///< The limit of each request.
};

/// No call may take longer than its own limit and this, or it hangs.
constexpr auto kHangMargin = std::chrono::seconds(1);
/// A call to a server that has no limit of its own, as one for a property, waits for it this long (docs/hosts.md).
constexpr auto kServerCallLimit = std::chrono::seconds(20);
/// The codes that docs/hosts.md gives a host for an open, a request or the creation of an object; any other is a fault.
bool IsListed(HRESULT result) {
  static constexpr HRESULT kListed[] = {S_OK,
                                        S_FALSE,
                                        kErrFileNotFound,
                                        kErrPathNotFound,
                                        kErrCannotOpen,
                                        kErrNothingOpen,
                                        kErrTimeout,
                                        E_ABORT,
                                        kErrEndOfStream,
                                        kErrConnectionLost,
                                        kErrNotSupported,
                                        kErrUnsupportedVideo,
                                        kErrUnsupportedAudio,
                                        E_ACCESSDENIED,
                                        E_INVALIDARG,
                                        kErrCallFailed,
                                        kErrServerUnavailable,
                                        E_OUTOFMEMORY};
  return std::ranges::find(kListed, result) != std::end(kListed);
}

/// Counts an answer of the module to `what`. Allocates nothing, for where memory has run out.
void Judge(HRESULT result, std::string_view what) {
  if (result == E_OUTOFMEMORY) ++tally.outOfMemory;
  if (IsListed(result)) return;
  ++tally.unlistedCodes;
  std::fprintf(stderr, "%.*s answered 0x%08X, a code that docs/hosts.md does not give\n", static_cast<int>(what.size()),
               what.data(), static_cast<unsigned>(result));
}

/// One request in this many to a server has it stop before the request, and die or hang on once it is under way.
constexpr int kFaultEvery = 8;
/// The opens of local files have no limit of their own; no source here takes this long to open.
constexpr auto kOpenLimit = std::chrono::seconds(20);

constexpr int kFrames = 250;
constexpr char kLongGop[] = "-c:v mpeg2video -g 12 -bf 2";

/// Sources that fail on purpose. A reader that opens them sees the module's answer to each fault, never its frames.
std::vector<Source> FaultySources(const HttpServer& stalling, const ScratchDir& folder) {
  const Path pipe = folder / "pipe.ts";
  mkfifo(pipe.c_str(), 0600);
  const std::string clip = MakeClip({.name = "mpeg2.ts", .options = kLongGop, .frames = kFrames, .audioChannels = 2});
  folder.Copy(clip, "stalling.ts");
  const std::string server = "external_process=true";
  return {
      {stalling.Url("stalling.ts"), kFrames, 25, "open_url.max_wait=2000 read_url.max_wait=2000", 3 * kSecond},
      {pipe.string(), kFrames},
      {clip, kFrames, 25, server, 3 * kSecond},
      {MakeClip({.name = "h264.mp4", .options = "-c:v libx264 -g 25", .frames = kFrames, .audioChannels = 2}).string(),
       kFrames, 25, server, 3 * kSecond},
  };
}

std::vector<Source> MixedSources(const HttpServer& server, const ScratchDir& folder) {
  const auto clip = [](const ClipRecipe& recipe) { return MakeClip(recipe).string(); };
  const LxfFile lxf = MakeLxf({PacketsOf(MakeClip({.name = "soak.mov", .options = kLongGop, .frames = 100}))});
  return {
      {clip({.name = "h264.mp4", .options = "-c:v libx264 -g 25", .frames = kFrames, .audioChannels = 2}), kFrames},
      {clip({.name = "mpeg2.ts", .options = kLongGop, .frames = kFrames, .audioChannels = 2}), kFrames},
      {clip({.name = "mjpeg.avi", .options = "-c:v mjpeg -c:a pcm_s16le", .frames = kFrames, .audioChannels = 2}),
       kFrames},
      {clip({.name = "prores.mov", .options = "-c:v prores_ks", .frames = 100, .audioChannels = 2}), 100},
      {clip({.name = "long_gop.mxf",
             .options = kLongGop + std::string(" -pix_fmt yuv422p"),
             .frames = kFrames,
             .audioChannels = 2}),
       kFrames},
      {clip({.name = "pal.dv", .frames = 50, .width = 720, .height = 576, .audioChannels = 2}), 50},
      {(MakeClip({.name = "%03d.png", .frames = 100, .width = 32, .height = 24}).parent_path() / "*.png").string(), 100,
       24, "loop=false"},
      {folder.Write("soak.lxf", lxf.bytes).string(), 100},
      {server.Url("a.mpd"), kPresentationFrames},
  };
}

/// One host, driven by one thread, that checks every frame it is given.
class Reader {
 public:
  Reader(const std::vector<Source>& sources, uint32_t seed) : sources_(sources), random_(seed) {
    host_.wait = 20 * kSecond;
    host_.receiver.Discard();
  }

  /// One call, chosen at random. False, with a message, when a frame was wrong.
  bool Step(std::string& error) {
    limit_ = kOpenLimit;
    step_ = "open";
    if (!source_ || random_() % 200 == 0) return Open(), true;
    const Source& source = *source_;
    host_.wait = source.wait;
    limit_ = std::chrono::seconds(source.wait / kSecond);
    const int index = static_cast<int>(random_() % source.frames);
    const bool inServer = source.options.find("external_process=true") != std::string::npos;
    step_ = "a fault of the server";
    if (inServer && random_() % 40 == 0) return HurtServer(), true;
    const auto choice = random_() % 16;
    if (inServer && (choice == 0 || choice == 2)) limit_ = kServerCallLimit;
    const char* const steps[] = {"a property", "a break", "a length", "the player"};
    step_ = choice < std::size(steps) ? steps[choice] : "a frame";
    switch (choice) {
      case 0: return host_.Set(PickOption(), "0"), true;
      case 1: return host_.reader->BreakWait(), last_.reset(), true;
      case 2: return host_.Duration(), host_.Get("info"), true;
      case 3: return Push(source, index), true;
      default: {
        const auto ask = [&] { return AskFrame(choice, index, error); };
        if (!inServer || random_() % kFaultEvery != 0) return ask();
        step_ = "a frame with a fault inside";
        return WithFaultInside(ask);
      }
    }
  }

  /// What the last step did, and to which source.
  std::string LastStep() const { return step_ + (source_ ? " of " + source_->name : ""); }

  void Close() {
    host_.packer->Close();
    host_.reader->Close();
  }

  /// The longest that the last step may have taken: the limit of its call, and the margin.
  std::chrono::seconds Limit() const { return limit_ + kHangMargin; }

 private:
  void Open() {
    source_ = &sources_[random_() % sources_.size()];
    last_.reset();
    ++tally.opens;
    const HRESULT opened = host_.OpenReader(source_->name, source_->options);
    Judge(opened, LastStep());
    if (Failed(opened)) source_ = nullptr;
  }

  bool AskFrame(unsigned choice, int index, std::string& error) {
    switch (choice) {
      case 4:
      case 5: return Check(host_.AtTime((index + 0.5) / source_->rate), index, error);
      case 6:
      case 7:
      case 8: return NextOrBack(error);
      default: return Check(host_.AtIndex(index), index, error);
    }
  }

  /// The server stands still before the request, so that the request cannot end before the fault, and once the
  /// request waits for it, it dies or is left to hang, as in an endless loop: the fault lands inside the request.
  template <class Ask>
  bool WithFaultInside(Ask ask) {
    const auto server = host_.Get("quorel_pid");
    if (!server || *server == "0") return ask();
    const int process = std::stoi(*server);
    if (kill(process, SIGSTOP) != 0) return ask();
    const bool kills = random_() % 2;
    ++(kills ? tally.killedInside : tally.stoppedInside);
    std::atomic<pid_t> asking = 0;
    std::atomic<bool> answered = false;
    std::jthread fault([&] {
      if (!kills) return;
      while (!asking) std::this_thread::yield();
      // The asking thread sleeps once its request waits for the server.
      while (!answered && ThreadState(asking) != 'S') std::this_thread::yield();
      kill(process, SIGKILL);
    });
    asking = gettid();
    const bool right = ask();
    answered = true;
    return right;
  }

  /// As /proc tells it: 'S' when it sleeps.
  static char ThreadState(pid_t thread) {
    std::string id, name, state;
    std::ifstream("/proc/self/task/" + std::to_string(thread) + "/stat") >> id >> name >> state;
    return state.empty() ? ' ' : state[0];
  }

  /// Its server hangs, as in an endless loop, or dies.
  void HurtServer() {
    const auto server = host_.Get("quorel_pid");
    if (!server || *server == "0") return;
    kill(std::stoi(*server), random_() % 2 ? SIGSTOP : SIGKILL);
    last_.reset();
  }

  std::string PickOption() {
    const char* const options[] = {"audio_gain", "audio_channels", "time_offset.audio", "forward.direct",
                                   "reverse.direct"};
    return options[random_() % std::size(options)];
  }

  /// The player of the same object plays the same source in either direction, and is moved while it plays.
  void Push(const Source& source, int index) {
    const double rates[] = {1, -1, 2, 8, -3};
    switch (random_() % 4) {
      case 0: host_.packer->Close(), host_.OpenPlayer(source.name, source.options), host_.player->Play(); break;
      case 1: host_.player->SetRate(rates[random_() % std::size(rates)]); break;
      case 2: host_.player->SetPosition(index / source.rate, 0); break;
      default: host_.Still(index / source.rate);
    }
  }

  bool NextOrBack(std::string& error) {
    if (!last_) return true;
    const bool back = random_() % 3 == 0;
    const int expected = back ? *last_ - 1 : *last_ + 1;
    if (expected < 0 || expected >= source_->frames) return true;
    return Check(host_.Next(back ? "reverse=true" : ""), expected, error);
  }

  bool Check(const Delivery& frame, int expected, std::string& error) {
    last_.reset();
    Judge(frame.result, LastStep());
    // Waits may be broken off; only a wrong frame, or a code that is not given, is a fault.
    if (Failed(frame.result) || !frame.frame) return true;
    // A network source that is connecting again gives wait frames, which are of a format of their own; the last frame
    // again, with S_FALSE, must say what it is.
    const bool isWait = frame.Info().videoFormat.formatId == eMVF_HD1080_5994i && frame.Number() == kNoFrameNumber;
    const bool isOwn = frame.result == S_FALSE &&
                       (frame.Number() == kNoFrameNumber || frame.Number() == frame.Record().timecode.frameIndex);
    if (frame.Number() == expected || isWait || isOwn) {
      if (frame.Number() == expected) last_ = expected;
      return true;
    }
    error = source_->name + ": frame " + std::to_string(expected) + " came as " + std::to_string(frame.Number()) +
            " with " + std::to_string(frame.result);
    return false;
  }

  const std::vector<Source>& sources_;
  Random random_;
  Host host_;
  const Source* source_ = nullptr;
  std::optional<int> last_;  ///< The number of the frame last delivered, while the next call may follow on from it.
  std::chrono::seconds limit_{0};  ///< Of the call of the last step.
  std::string step_;
};

/// What the process holds, read from /proc and the heap.
struct Usage {
  long residentKiB = 0;
  long allocatedKiB =
      0;  ///< Handed out by the heap and not yet freed. Far below residentKiB, the heap keeps what was freed.
  long threads = 0;
  long descriptors = 0;
};

Usage MeasureUsage() {
  Usage usage;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) usage.residentKiB = std::stol(line.substr(6));
    if (line.starts_with("Threads:")) usage.threads = std::stol(line.substr(8));
  }
  const struct mallinfo2 heap = mallinfo2();
  usage.allocatedKiB = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  usage.descriptors = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  return usage;
}

/// What the process holds once what lingers has gone: the threads that the pool keeps idle for a while, and the test
/// server's ends of connections that were stalled.
Usage SettledUsage(const Usage& before) {
  Eventually([&] {
    const Usage now = MeasureUsage();
    return now.threads <= before.threads && now.descriptors <= before.descriptors;
  });
  return MeasureUsage();
}

constexpr size_t kPicturesKeptAtRest = 4;

/// What the process holds between rounds, when no object of the module is left. The pool's idle threads are waited for,
/// and the pictures that the module keeps for reuse at rest are made those of one small read, so that what is left
/// does not depend on which source was read last. The test servers forget the requests that they have seen, and end
/// the answers that the stall holds for readers that have gone, which are theirs and not the module's. `threads` is
/// how many the process has without any of the module's.
Usage AtRest(long threads, const Source& small, std::initializer_list<HttpServer*> servers) {
  const auto released = [] { return Module().canUnloadNow() == S_OK; };
  Eventually(released);
  {
    // The pool keeps four pictures at rest, the last given back.
    Host host;
    host.OpenReader(small.name, small.options);
    host.ReadOn(kPicturesKeptAtRest + 4);
  }
  Eventually(released);
  for (HttpServer* server : servers) {
    server->ForgetRequests();
    server->EndHeldAnswers();
  }
  Eventually([&] { return MeasureUsage().threads <= threads; });
  return MeasureUsage();
}

/// The round that runs under a limit of its address space, as a host under `ulimit -v` does: the second, so that the
/// soak has run a round before it.
constexpr int kMemoryLimitedRound = 1;
/// The round under the memory limit is ended where it has not ended this long after its length: its own watch ends it
/// sooner where a reader hangs.
constexpr auto kRoundApartSlack = std::chrono::minutes(4);

long AddressSpaceKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::stol(line.substr(7));
  }
  return 0;
}

/// Lets the address space grow by `marginMiB` from what it is now, or without a limit for 0. Only the soft limit
/// moves, so that it can be lifted again.
void LimitAddressSpace(long marginMiB) {
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = marginMiB ? static_cast<rlim_t>(AddressSpaceKiB() + marginMiB * 1024) * 1024 : limit.rlim_max;
  setrlimit(RLIMIT_AS, &limit);
}

/// What each descriptor of the process stands for.
std::string DescribeDescriptors() {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    text += std::filesystem::read_symlink(entry.path(), error).string() + " ";
  }
  return text;
}

/// The run is cut into rounds, at the end of which every reader lets go of all its objects; the module then holds only
/// what it keeps for good. The heap in use is measured there, since, unlike the resident size, it is exact: it does not
/// move with what the C library keeps of freed memory, nor with what the readers happen to have open. What it keeps
/// fills over the first few hundred opens, as the random calls reach FFmpeg's tables, the pools and the C library's
/// store of ended threads for the first time, by less with every round (in a run of 90 s by 11, 6, 3, 1 and 1 KiB an
/// open; in one of 5 minutes it was flat from the 370th open to the 740th). The later half of the rounds is judged by
/// the slope of the line through its samples, which a leak of 2 KiB an open or more exceeds.
constexpr double kRoundSeconds = 15;
constexpr int kLeastRounds = 6;
constexpr double kLeakBytesPerOpen = 2048;

/// Bytes an open, by least squares over (opens, KiB) samples.
double SlopeBytesPerOpen(std::span<const std::pair<long, long>> samples) {
  double meanOpens = 0, meanKiB = 0;
  for (const auto& [opens, kib] : samples) meanOpens += opens, meanKiB += kib;
  meanOpens /= samples.size(), meanKiB /= samples.size();
  double covariance = 0, variance = 0;
  for (const auto& [opens, kib] : samples) {
    covariance += (opens - meanOpens) * (kib - meanKiB);
    variance += (opens - meanOpens) * (opens - meanOpens);
  }
  return variance > 0 ? covariance / variance * 1024 : 0;
}

/// The soak's sources, with the files and servers that they need.
struct Sources {
  Sources() {
    all = MixedSources(server, folder);
    small = *std::ranges::find_if(all, [](const Source& source) { return source.name.ends_with("*.png"); });
    for (Source& faulty : FaultySources(stalling, folder)) all.push_back(std::move(faulty));
    stalling.StallAt(file_size(folder / "stalling.ts") / 2);
    if (settings.sources.empty()) return;
    std::erase_if(all, [](const Source& source) {
      return std::ranges::none_of(settings.sources,
                                  [&](const std::string& text) { return source.name.find(text) != std::string::npos; });
    });
  }

  ScratchDir folder;
  HttpServer server{MakePresentation().parent_path()};
  HttpServer stalling{folder.Root()};
  std::vector<Source> all;
  Source small;  ///< For the reads at rest.
};

/// The sources, one a line, for the round in a process of its own: it reads the soak's files and asks the soak's
/// servers, which are none of its own, so that what its limit costs is the module's and its readers'.
void WriteSources(const std::vector<Source>& sources, const Path& file) {
  std::ofstream list(file);
  for (const Source& source : sources) {
    list << source.frames << '\t' << source.rate << '\t' << source.wait << '\t' << source.name << '\t' << source.options
         << '\n';
  }
}

std::vector<Source> ReadSources(const std::string& file) {
  std::vector<Source> sources;
  std::ifstream list(file);
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    Source& source = sources.emplace_back();
    fields >> source.frames >> source.rate >> source.wait;
    fields.ignore(1);
    std::getline(fields, source.name, '\t');
    std::getline(fields, source.options);
  }
  return sources;
}

/// Counts the readers that have finished, for one who waits for them all.
class Finished {
 public:
  void One() {
    {
      const std::scoped_lock lock(lock_);
      ++count_;
    }
    changed_.notify_all();
  }

  /// Whether `readers` have finished, waiting for them for `wait` at most.
  bool All(int readers, Clock::duration wait) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, wait, [&] { return count_ == readers; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
};

/// One reader's steps until `end`, each judged. The time of its last step goes to `lastProgress`. Under the memory
/// limit, the soak's own code may find no memory either, which is not the module's fault: the reader then starts
/// afresh, or sits out the round where it cannot.
void ReadUntil(const std::vector<Source>& sources, int round, int reader, Clock::time_point end,
               std::atomic<Clock::rep>& lastProgress) {
  const auto progress = [&] { lastProgress = Clock::now().time_since_epoch().count(); };
  progress();
  while (Clock::now() < end) {
    try {
      Reader host(sources, static_cast<uint32_t>(round * settings.readers + reader + 1));
      while (Clock::now() < end) {
        std::string error;
        const auto started = Clock::now();
        if (!host.Step(error)) {
          ++tally.wrongFrames;
          error += " in round " + std::to_string(round + 1);
          std::fprintf(stderr, "%s\n", error.c_str());
          const std::scoped_lock lock(firstWrongLock);
          if (firstWrong.empty()) firstWrong = error;
        }
        if (const auto took = Clock::now() - started; took > host.Limit()) {
          ++tally.hangs;
          std::fprintf(stderr, "%s took %.1f s, its limit and the margin %lld s\n", host.LastStep().c_str(),
                       std::chrono::duration<double>(took).count(), static_cast<long long>(host.Limit().count()));
        }
        progress();
        ++tally.steps;
      }
      host.Close();
    } catch (const std::exception& failure) {
      if (const auto* creation = dynamic_cast<const CreationFailed*>(&failure)) {
        Judge(creation->result, "the creation of an object");
      } else {
        ++tally.ownOutOfMemory;
      }
      progress();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // The measurement at rest may take a while; a reader that waits for it does not hang.
  lastProgress = 0;
}

/// Tells what the process holds every 10 s until every reader has finished, and ends the process where one has been
/// silent for two minutes outside the waits between rounds: every call has a limit of 20 s, so it hangs.
void Watch(Finished& finished, const std::vector<std::atomic<Clock::rep>>& lastProgress, const char* where) {
  while (!finished.All(static_cast<int>(lastProgress.size()), std::chrono::seconds(10))) {
    // Under the memory limit, a look that finds no memory is left out.
    try {
      const Usage usage = MeasureUsage();
      std::printf("%s%6ld calls  %7ld KiB  %7ld KiB allocated  %4ld threads  %4ld descriptors\n", where,
                  tally.steps.load(), usage.residentKiB, usage.allocatedKiB, usage.threads, usage.descriptors);
      std::fflush(stdout);
    } catch (const std::exception&) {
    }
    for (size_t i = 0; i < lastProgress.size(); ++i) {
      const auto silent = Clock::now() - Clock::time_point(Clock::duration(lastProgress[i].load()));
      if (lastProgress[i] && silent > std::chrono::minutes(2)) {
        std::fprintf(stderr, "%sreader %zu hangs\n", where, i);
        std::abort();
      }
    }
  }
}

/// The round under the memory limit, in the process of its own that the soak starts for it. Its readers' threads
/// start and each makes an object of the module, so that their stacks and heaps are there and the module is loaded as
/// in the soak's own rounds; then the limit is set and they read for the round's length. The tally goes to the soak.
void RunLimitedRound(const std::vector<Source>& sources) {
  std::vector<std::atomic<Clock::rep>> lastProgress(settings.readers);
  Finished finished;
  Clock::time_point end;
  std::barrier started(settings.readers, [&]() noexcept {
    std::printf("round %d runs in a process of its own, with %ld MiB of address space beyond the %ld MiB in use\n",
                kMemoryLimitedRound + 1, settings.memoryLimitMiB, AddressSpaceKiB() / 1024);
    std::fflush(stdout);
    LimitAddressSpace(settings.memoryLimitMiB);
    end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(settings.limitedSeconds.value_or(0)));
  });
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < settings.readers; ++i) {
      threads.emplace_back([&, i] {
        try {
          const Host host;
        } catch (const std::exception&) {
        }
        started.arrive_and_wait();
        ReadUntil(sources, kMemoryLimitedRound, i, end, lastProgress[i]);
        finished.One();
      });
    }
    Watch(finished, lastProgress, "(under the limit) ");
  }
  LimitAddressSpace(0);
  // Decoders that memory left unsound on frame threads are kept with their threads, which stay.
  std::printf("round %d ended with %ld threads in its process\n", kMemoryLimitedRound + 1, MeasureUsage().threads);
  std::fflush(stdout);
  std::ofstream told(settings.tallyPath);
  for (const std::atomic<long>* count : tally.Counts()) told << count->load() << ' ';
}

/// Runs the round under the memory limit, of `seconds`, on `sources` in a process of its own: the soak started again
/// with its own arguments, whose tally goes to `apart`. Empty where it ended of itself and told its tally; else how it
/// ended.
std::string RunRoundApart(double seconds, const Sources& sources, Tally& apart) {
  const Path sourcesPath = sources.folder / "limited_round.sources";
  const Path tallyPath = sources.folder / "limited_round.tally";
  WriteSources(sources.all, sourcesPath);
  std::vector<std::string> arguments = {"drevo-soak", "--gtest_filter=Soak.ManyReadersOnMixedSources",
                                        "--limited-seconds=" + std::to_string(seconds),
                                        "--round-sources=" + sourcesPath.string(), "--tally=" + tallyPath.string()};
  arguments.insert(arguments.end(), settings.arguments.begin(), settings.arguments.end());
  std::vector<char*> words;
  for (std::string& argument : arguments) words.push_back(argument.data());
  words.push_back(nullptr);
  std::fflush(nullptr);
  pid_t child = 0;
  if (const int error = posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, words.data(), environ); error != 0)
    return std::string("could not start: ") + std::strerror(error);
  // Where the system gives no descriptor for the child, its own watch bounds it alone.
  const int ending = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  const auto limit = std::chrono::duration<double>(seconds) + kRoundApartSlack;
  pollfd ended{.fd = ending, .events = POLLIN, .revents = 0};
  const bool inTime =
      ending < 0 ||
      poll(&ended, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())) == 1;
  if (!inTime) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (ending >= 0) close(ending);
  if (!inTime) return "went on past its length and " + std::to_string(kRoundApartSlack.count()) + " minutes";
  if (std::string failed = HowChildFailed(status); !failed.empty()) return failed;
  std::ifstream told(tallyPath);
  for (std::atomic<long>* count : apart.Counts()) {
    long value = 0;
    if (!(told >> value)) return "told no tally";
    *count = value;
  }
  return {};
}

TEST(Soak, ManyReadersOnMixedSources) {
  if (settings.limitedSeconds) {
    RunLimitedRound(ReadSources(settings.sourcesPath));
    // Its decoders that memory left unsound cannot be let go: the process ends as it stands.
    std::fflush(nullptr);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  Sources sources;
  ASSERT_FALSE(sources.all.empty());
  const Usage before = MeasureUsage();

  const int rounds = std::max(kLeastRounds, static_cast<int>(settings.minutes * 60 / kRoundSeconds + 0.5));
  const double roundSeconds = settings.minutes * 60 / rounds;
  const bool limitsMemory = settings.memoryLimitMiB > 0;
  std::vector<Usage> atRest;
  std::vector<long> opensAtRest;
  const auto rest = [&]() noexcept {
    // The readers' own threads wait meanwhile.
    atRest.push_back(AtRest(before.threads + settings.readers, sources.small, {&sources.server, &sources.stalling}));
    opensAtRest.push_back(tally.opens);
    const Usage& usage = atRest.back();
    std::printf("at rest after round %zu of %d, %ld opens: %7ld KiB  %7ld KiB allocated  %4ld threads\n", atRest.size(),
                rounds, tally.opens.load(), usage.residentKiB, usage.allocatedKiB, usage.threads);
    std::fflush(stdout);
  };
  std::barrier roundEnd(settings.readers, rest);

  std::vector<std::atomic<Clock::rep>> lastProgress(settings.readers);
  Finished finished;
  Tally apart;  ///< Of the round under the memory limit.
  std::string apartEnded = "did not run";
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < settings.readers; ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < rounds; ++round) {
          if (round == kMemoryLimitedRound && limitsMemory) {
            if (i == 0) apartEnded = RunRoundApart(roundSeconds, sources, apart);
          } else {
            const auto end =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(roundSeconds));
            ReadUntil(sources.all, round, i, end, lastProgress[i]);
          }
          roundEnd.arrive_and_wait();
        }
        finished.One();
      });
    }
    Watch(finished, lastProgress, "");
  }
  sources.stalling.Resume();
  const bool unloads = Eventually([] { return Module().canUnloadNow() == S_OK; });
  const Usage after = SettledUsage(before);

  std::vector<std::pair<long, long>> later;
  for (size_t i = atRest.size() / 2; i < atRest.size(); ++i) later.emplace_back(opensAtRest[i], atRest[i].allocatedKiB);
  const auto slope = static_cast<long>(SlopeBytesPerOpen(later));

  // The module's own threads and files are gone with its objects, and so are the pool's once they have been idle.
  const std::string roundApart = "round " + std::to_string(kMemoryLimitedRound + 1) + ", in a process of its own";
  const struct {
    const char* what;
    long measured, limit;
    std::string rule;
  } verdicts[] = {
      {"wrong frames", tally.wrongFrames + apart.wrongFrames, 0, "none"},
      {"hangs", tally.hangs + apart.hangs, 0, "no call longer than its limit and 1 s"},
      {"codes", tally.unlistedCodes + apart.unlistedCodes, 0, "none that docs/hosts.md does not give"},
      {"memory round", limitsMemory && !apartEnded.empty() ? 1 : 0, 0,
       limitsMemory ? roundApart + ", " + (apartEnded.empty() ? "ended of itself" : apartEnded) : "none: no limit"},
      {"unload", unloads ? 0 : 1, 0, "DllCanUnloadNow answers S_OK once every object is released"},
      {"threads", after.threads, before.threads,
       "no more at the end than the " + std::to_string(before.threads) + " at the start"},
      {"descriptors", after.descriptors, before.descriptors,
       "no more at the end than the " + std::to_string(before.descriptors) + " at the start"},
      {"heap growth", slope, static_cast<long>(kLeakBytesPerOpen),
       "bytes an open at rest over the later " + std::to_string(later.size()) + " rounds (" +
           std::to_string(later.back().first - later.front().first) + " opens, " +
           std::to_string(later.front().second) + " to " + std::to_string(later.back().second) + " KiB)"},
  };
  bool passed = true;
  const auto tell = [](const Tally& counts, const std::string& where) {
    std::printf(
        "%s: %ld calls, %ld opens, %ld answers E_OUTOFMEMORY, %ld requests that a server died in and %ld that one "
        "hung in, %ld steps of the soak's own without memory.\n",
        where.c_str(), counts.steps.load(), counts.opens.load(), counts.outOfMemory.load(), counts.killedInside.load(),
        counts.stoppedInside.load(), counts.ownOutOfMemory.load());
  };
  tell(tally, "Here");
  if (limitsMemory)
    tell(apart, roundApart + " under a limit of " + std::to_string(settings.memoryLimitMiB) + " MiB more");
  std::printf("Verdict:\n");
  for (const auto& [what, measured, limit, rule] : verdicts) {
    const bool holds = measured <= limit;
    passed = passed && holds;
    std::printf("  %-4s %-12s %8ld, limit %6ld: %s\n", holds ? "ok" : "FAIL", what, measured, limit, rule.c_str());
  }
  std::printf("  heap at rest: %ld KiB before the first open, %ld KiB after the first round, %ld KiB after the last\n",
              before.allocatedKiB, atRest.front().allocatedKiB, atRest.back().allocatedKiB);
  std::printf("  resident size at rest: %ld KiB after the first round, %ld KiB after the last\n",
              atRest.front().residentKiB, atRest.back().residentKiB);
  std::printf("%s\n", passed ? "PASSED" : "FAILED");
  if (after.descriptors > before.descriptors) std::printf("descriptors: %s\n", DescribeDescriptors().c_str());
  EXPECT_TRUE(passed);
  if (!firstWrong.empty()) ADD_FAILURE() << tally.wrongFrames << " wrong frames here, the first: " << firstWrong;
}

/// Damaged copies of every kind of source, read by several hosts at once: an error or frames, never a crash or a hang.
TEST(Soak, DamagedSourcesOfEveryKind) {
  const ScratchDir folder;
  const HttpServer server(folder.Root());
  const ScratchDir sourceFolder;
  std::vector<Source> damaged;
  for (const Source& source : MixedSources(HttpServer(MakePresentation().parent_path()), sourceFolder)) {
    if (source.name.find('*') != std::string::npos || source.name.starts_with("http")) continue;
    const Bytes whole = ReadBytes(source.name);
    const std::string extension = Path(source.name).extension().string();
    ForEachMutation(whole,
                    [&](std::span<const uint8_t> bytes) {
                      const std::string name = std::to_string(damaged.size()) + extension;
                      folder.Write(name, bytes);
                      damaged.push_back({(folder / name).string(), source.frames});
                      // The same damage reached over HTTP, as a network source.
                      damaged.push_back({server.Url(name), source.frames});
                    },
                    {.count = 16});
  }
  std::vector<std::jthread> threads;
  for (int i = 0; i < settings.readers; ++i) {
    threads.emplace_back([&, i] {
      Host host;
      host.wait = 5 * kSecond;
      for (size_t next = i; next < damaged.size(); next += settings.readers) {
        if (Failed(host.OpenReader(damaged[next].name))) continue;
        const int step = damaged[next].frames / 6 + 1;
        for (int index = 0; index < damaged[next].frames; index += step) host.AtIndex(index);
        host.Next("reverse=true");
        host.reader->Close();
      }
    });
  }
}

}  // namespace
}  // namespace drevo::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    drevo::test::settings.arguments.push_back(argument);
    if (argument.starts_with("--minutes=")) drevo::test::settings.minutes = std::stod(argument.substr(10));
    if (argument.starts_with("--readers=")) drevo::test::settings.readers = std::stoi(argument.substr(10));
    if (argument.starts_with("--sources=")) {
      std::istringstream list(argument.substr(10));
      for (std::string text; std::getline(list, text, ',');) drevo::test::settings.sources.push_back(text);
    }
    if (argument == "--default-heap") drevo::test::settings.defaultHeap = true;
    if (argument.starts_with("--memory-limit=")) drevo::test::settings.memoryLimitMiB = std::stol(argument.substr(15));
    if (argument.starts_with("--limited-seconds="))
      drevo::test::settings.limitedSeconds = std::stod(argument.substr(18));
    if (argument.starts_with("--round-sources=")) drevo::test::settings.sourcesPath = argument.substr(16);
    if (argument.starts_with("--tally=")) drevo::test::settings.tallyPath = argument.substr(8);
  }
  if (!drevo::test::settings.defaultHeap) mallopt(M_MMAP_THRESHOLD, 256 << 10);
  return RUN_ALL_TESTS();
}
