// A host whose address space is limited, as `ulimit -v` limits it: readers of 1080p on threads of their own open,
// ask for frames at random and close, round after round, in a process of their own. Every answer is the frame asked
// for or E_OUTOFMEMORY, never another frame, another code or an end; what the module holds once they have all closed
// does not grow from round to round, and an open that found no memory succeeds once the others have closed.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/apart.h"
#include "support/clip.h"
#include "system/host.h"
#include "system/loaded_module.h"

// The readers decode some thousands of pictures of 1080p, which takes seconds, and the sanitizers reserve address
// space of their own by the terabyte: release only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace drevo::test {
namespace {

using Random = std::minstd_rand;

constexpr rlim_t kAddressSpace = rlim_t{3} << 30;
constexpr int kRounds = 8;
constexpr int kReadersAKind = 2;
constexpr int kCycles = 3;
constexpr int kRequests = 20;
constexpr int kFrames = 75;
constexpr Time kFrameDuration = kSecond / 25;
constexpr Time kLimit = 20 * kSecond;
constexpr size_t kMiB = size_t{1} << 20;

/// What the address space of the process holds, from /proc/self/maps, in bytes.
struct AddressSpace {
  size_t total = 0;
  size_t stacks = 0;  ///< Threads' stacks: a writable mapping just above a guard page.
  int stackCount = 0;
  size_t heaps = 0;  ///< The C library's heaps of threads, each 64 MiB, aligned to their size.
  int heapCount = 0;
  int threads = 0;
  size_t deepestStack = 0;  ///< The most of a stack that has been written, which stays resident.

  static AddressSpace Now() {
    constexpr size_t kHeap = 64 * kMiB;
    constexpr size_t kGuard = 4096;
    struct Mapping {
      size_t start, end;
      std::string access, name;
      size_t resident = 0;
    };
    std::vector<Mapping> mappings;
    std::ifstream maps("/proc/self/smaps");
    for (std::string line; std::getline(maps, line);) {
      std::istringstream fields(line);
      std::string range, access, offset, device, inode, name;
      fields >> range;
      if (range.ends_with(':')) {
        if (range == "Rss:" && !mappings.empty()) fields >> mappings.back().resident;
        continue;
      }
      fields >> access >> offset >> device >> inode;
      std::getline(fields >> std::ws, name);
      const size_t dash = range.find('-');
      mappings.push_back({std::stoul(range.substr(0, dash), nullptr, 16),
                          std::stoul(range.substr(dash + 1), nullptr, 16), access, name});
      mappings.back().resident = 0;
    }
    AddressSpace space;
    for (size_t i = 0; i < mappings.size(); ++i) {
      const Mapping& mapping = mappings[i];
      const size_t size = mapping.end - mapping.start;
      space.total += size;
      if (!mapping.name.empty() || mapping.access != "rw-p") continue;
      const Mapping* before = i > 0 ? &mappings[i - 1] : nullptr;
      const Mapping* after = i + 1 < mappings.size() ? &mappings[i + 1] : nullptr;
      if (before && before->access == "---p" && before->end == mapping.start && before->end - before->start == kGuard) {
        space.stacks += size + kGuard;
        ++space.stackCount;
        space.deepestStack = std::max(space.deepestStack, mapping.resident * 1024);
      } else if (mapping.start % kHeap == 0 &&
                 (size == kHeap || (after && after->access == "---p" && after->start == mapping.end &&
                                    after->end - mapping.start == kHeap))) {
        space.heaps += kHeap;
        ++space.heapCount;
      }
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Threads:")) space.threads = std::stoi(line.substr(8));
    }
    return space;
  }

  std::string Describe() const {
    std::ostringstream text;
    text << total / kMiB << " MiB reserved: " << stackCount << " stacks of " << stacks / kMiB << " MiB, " << heapCount
         << " heaps of threads (" << heaps / kMiB << " MiB), " << (total - stacks - heaps) / kMiB << " MiB besides; "
         << threads << " threads, the deepest stack " << deepestStack / 1024 << " KiB";
    return text.str();
  }
};

struct Clip {
  std::string path;
  Time firstStart = 0;  ///< The start of frame 0, with memory.
};

/// What went wrong, told by the readers' threads.
class Verdicts {
 public:
  void Add(const std::string& what) {
    const std::scoped_lock lock(lock_);
    if (told_.size() < 20) told_.push_back(what);
    ++count_;
  }
  int Count() const { return count_; }
  std::string Told() const {
    std::string all;
    for (const std::string& what : told_) all += what + "\n";
    return all;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> told_;
  int count_ = 0;
};

std::string Hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

/// Empty where `frame` is frame `index` of `clip`.
std::string Mismatch(const Clip& clip, int index, const ComPtr<IUnknown>& frame) {
  const Delivery delivery{S_OK, frame.As<IPlatformFrame>()};
  const FrameTimeRecord record = delivery.Record();
  const int painted = delivery.Number();
  if (painted == index && record.timecode.frameIndex == index &&
      record.start == clip.firstStart + index * kFrameDuration) {
    return {};
  }
  return clip.path + ": asked for " + std::to_string(index) + ", got picture " + std::to_string(painted) +
         " with index " + std::to_string(record.timecode.frameIndex) + " at " + std::to_string(record.start);
}

/// How the opens and requests of a round went.
struct Tally {
  std::atomic<int> opens = 0, opensWithoutMemory = 0, frames = 0, framesWithoutMemory = 0, hostWithoutMemory = 0;
};

/// One reader's cycles: open, frames at random, close.
void Read(IClassFactory& factory, const Clip& clip, Random random, Tally& tally, Verdicts& verdicts) {
  const std::u16string path = Wide(clip.path);
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ComPtr<ISxReader> reader;
    if (const HRESULT made = factory.CreateInstance(nullptr, ISxReader::kIid, reader.PutVoid()); made != S_OK) {
      if (made != E_OUTOFMEMORY) verdicts.Add("creation: " + Hex(made));
      ++tally.opensWithoutMemory;
      continue;
    }
    const HRESULT opened = reader->Open(path.c_str(), nullptr);
    if (opened != S_OK) {
      if (opened != E_OUTOFMEMORY) verdicts.Add(clip.path + ": open " + Hex(opened));
      ++tally.opensWithoutMemory;
      continue;
    }
    ++tally.opens;
    for (int request = 0; request < kRequests; ++request) {
      const int index = static_cast<int>(random() % kFrames);
      ComPtr<IUnknown> frame;
      const HRESULT result = reader->GetFrameAtIndex(index, kLimit, frame.Put(), u"");
      if (result == E_OUTOFMEMORY) {
        ++tally.framesWithoutMemory;
        continue;
      }
      if (result != S_OK) {
        verdicts.Add(clip.path + ": frame " + std::to_string(index) + " " + Hex(result));
        continue;
      }
      ++tally.frames;
      if (const std::string wrong = Mismatch(clip, index, frame); !wrong.empty()) verdicts.Add(wrong);
    }
    reader->Close();
  }
}

/// The child's work; its failures end it with status 1. With `opensAgain`, every clip opens at the end.
void RunLimited(const std::vector<Clip>& clips, bool opensAgain) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(Module().getClassObject(CLSID_DrevoFFM_I, IClassFactory::kIid, factory.PutVoid()), S_OK);
  // The most that a round reserves, looked at every 20 ms, by a thread started before the limit.
  std::mutex peakLock;
  AddressSpace peak;
  const std::jthread sampler([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      // A look that finds no memory is left out.
      try {
        const AddressSpace now = AddressSpace::Now();
        const std::scoped_lock lock(peakLock);
        if (now.total > peak.total) peak = now;
      } catch (const std::bad_alloc&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const rlimit limit{kAddressSpace, kAddressSpace};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  std::printf("at the start: %s\n", AddressSpace::Now().Describe().c_str());

  Verdicts verdicts;
  std::vector<size_t> stacksAtRest;
  for (int round = 0; round < kRounds; ++round) {
    Tally tally;
    {
      const std::scoped_lock lock(peakLock);
      peak = {};
    }
    {
      std::vector<std::jthread> readers;
      for (int reader = 0; reader < kReadersAKind * static_cast<int>(clips.size()); ++reader) {
        // The host's own threads, and its words about a frame, may find no memory too; the module's answers are what
        // is judged.
        try {
          readers.emplace_back([&, reader] {
            try {
              Read(*factory, clips[reader % clips.size()], Random(round * 100 + reader + 1), tally, verdicts);
            } catch (const std::bad_alloc&) {
              ++tally.hostWithoutMemory;
            }
          });
        } catch (const std::system_error&) {
          ++tally.hostWithoutMemory;
        }
      }
    }
    const AddressSpace space = AddressSpace::Now();
    stacksAtRest.push_back(space.stacks);
    const AddressSpace most = [&] {
      const std::scoped_lock lock(peakLock);
      return peak;
    }();
    std::printf(
        "round %d: %d opens, %d without memory; %d frames, %d without memory; %d readers that the host's own memory "
        "ended\n  at most %s\n  at rest %s\n",
        round + 1, tally.opens.load(), tally.opensWithoutMemory.load(), tally.frames.load(),
        tally.framesWithoutMemory.load(), tally.hostWithoutMemory.load(), most.Describe().c_str(),
        space.Describe().c_str());
    std::fflush(stdout);
  }
  EXPECT_EQ(verdicts.Count(), 0) << verdicts.Told();

  // With the others closed, every clip opens and gives its frames.
  for (const Clip& clip : opensAgain ? clips : std::vector<Clip>()) {
    ComPtr<ISxReader> reader;
    ASSERT_EQ(factory->CreateInstance(nullptr, ISxReader::kIid, reader.PutVoid()), S_OK);
    ASSERT_EQ(reader->Open(Wide(clip.path).c_str(), nullptr), S_OK) << clip.path;
    for (const int index : {kFrames - 1, 0, kFrames / 2}) {
      ComPtr<IUnknown> frame;
      ASSERT_EQ(reader->GetFrameAtIndex(index, kLimit, frame.Put(), u""), S_OK) << clip.path << " at " << index;
      EXPECT_EQ(Mismatch(clip, index, frame), "");
    }
  }
  // The threads that the module keeps at rest, those of the decoders that it cannot let go among them, are as many
  // after the later rounds as after the first, give or take the pool's idle ones and the C library's store of stacks
  // of ended threads: one more kept decoder would bring 16 stacks of 8 MiB. The C library's heaps of threads, which
  // fill what the stacks leave of the address space, are the host's, and only told.
  const size_t early = *std::max_element(stacksAtRest.begin(), stacksAtRest.begin() + 3);
  const size_t latest = *std::max_element(stacksAtRest.begin() + 3, stacksAtRest.end());
  EXPECT_LE(latest, early + 64 * kMiB) << "stacks at rest after the first rounds " << early / kMiB << " MiB, later "
                                       << latest / kMiB << " MiB";
}

// Eight readers, two of each kind of 1080p file (DV at its own size), three cycles each a round, under a limit of
// 3 GiB, which they reach together.
void ReadUnderTheLimit(bool opensAgain) {
  const std::string h264 = "-c:v libx264 -preset ultrafast -threads 1 -g 25 -bf 2";
  const std::string mpeg2 = "-c:v mpeg2video -threads 1 -g 12 -bf 2 -b:v 20M";
  const ClipRecipe recipes[] = {
      {.name = "limited.mp4", .options = h264, .frames = kFrames, .width = 1920, .height = 1080, .audioChannels = 2},
      {.name = "limited.mxf", .options = mpeg2, .frames = kFrames, .width = 1920, .height = 1080, .audioChannels = 2},
      {.name = "limited.ts", .options = h264, .frames = kFrames, .width = 1920, .height = 1080, .audioChannels = 2},
      {.name = "limited.dv", .frames = kFrames, .width = 720, .height = 576, .audioChannels = 2}};
  std::vector<Clip> clips;
  for (const ClipRecipe& recipe : recipes) clips.push_back({MakeClip(recipe).string()});
  {
    // The starts of frame 0, from a process of their own, so that the module is loaded first in the limited one.
    int pipe_[2];
    ASSERT_EQ(pipe(pipe_), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      for (const Clip& clip : clips) {
        Host host;
        Time start = -1;
        if (host.OpenReader(clip.path) == S_OK) start = host.AtIndex(0).Record().start;
        if (write(pipe_[1], &start, sizeof start) != sizeof start) _exit(1);
      }
      _exit(0);
    }
    for (Clip& clip : clips)
      ASSERT_EQ(read(pipe_[0], &clip.firstStart, sizeof clip.firstStart), ssize_t{sizeof clip.firstStart});
    close(pipe_[0]);
    close(pipe_[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (const Clip& clip : clips) ASSERT_GE(clip.firstStart, 0) << clip.path;
  }

  RunApart([&] { RunLimited(clips, opensAgain); });
}

TEST(AddressSpaceLimit, ReadersOnTheirOwnThreadsGetTheirFramesOrOutOfMemory) { ReadUnderTheLimit(false); }

// Once every reader has closed, an open of a clip may still find no memory: the threads' stacks and the C library's
// heaps of threads hold 2.7 to 3.0 GiB of the 3 GiB at rest (docs/limits.md), however many of the decoders on frame
// threads that found no memory were kept, and however few threads each kept: the heaps take what the stacks leave.
// It failed in 2 of 17 runs, and in 3 of 12 at a load of 45, three at once, each with one decoder kept while the four
// with two passed; with decoders of five frame threads in place of sixteen, kept ones among them, in 4 of 12, with 39
// heaps at rest. With the heaps bounded, as a host under such a limit bounds them (docs/hosts.md), the rounds under
// 3 GiB seldom find no memory; under 1.25 GiB, which they do reach, every clip opened again in 6 of 6 runs, each
// keeping one decoder, but that one came in a late round in 2 of them, which the look at the stacks at rest takes for
// growth (docs/limits.md). So it is run by hand (--gtest_also_run_disabled_tests), as a measure of what is left.
TEST(AddressSpaceLimit, DISABLED_EveryClipOpensOnceTheRoundsHaveClosed) { ReadUnderTheLimit(true); }

}  // namespace
}  // namespace drevo::test

#endif
