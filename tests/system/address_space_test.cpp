// A host whose address space is limited, as `ulimit -v` limits it: readers of 1080p on threads of their own open,
// ask for frames at random and close, round after round, in a process of their own. Every answer is the frame asked
// for or E_OUTOFMEMORY, never another frame, another code or an end; what the module holds once they have all closed
// does not grow from round to round, a decoder that it keeps for the process's life is kept in the round of the first
// one only, and an open that found no memory succeeds once the others have closed.

#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <random>
#include <ranges>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/apart.h"
#include "support/clip.h"
#include "system/host.h"
#include "system/loaded_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

// The readers decode some thousands of pictures of 1080p, which takes seconds, and the sanitizers reserve address
// space of their own by the terabyte: release only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace drevo::test {
namespace {

using Random = std::minstd_rand;

constexpr int kRounds = 8;
constexpr int kReadersAKind = 2;
constexpr int kCycles = 3;
constexpr int kRequests = 20;
constexpr int kFrames = 75;
constexpr Time kFrameDuration = kSecond / 25;
constexpr Time kLimit = 20 * kSecond;
constexpr size_t kMiB = size_t{1} << 20;

/// The stack pointer of thread `task` of this process, where it waits in the kernel; 0 where it runs.
uintptr_t StackPointerOf(const std::string& task) {
  // "number arguments... stack program", or "-1 stack program" outside a call, or "running".
  std::ifstream file("/proc/self/task/" + task + "/syscall");
  std::vector<std::string> fields;
  for (std::string field; file >> field;) fields.push_back(field);
  if (fields.size() < 3 || fields.front() == "running") return 0;
  return std::stoul(fields[fields.size() - 2], nullptr, 16);
}

/// What the address space of the process holds, from /proc/self/smaps, in bytes.
struct AddressSpace {
  size_t total = 0;
  size_t stacks = 0;  ///< The stacks of the threads that live, each with its guard page, bar the one that looks.
  int threads = 0;
  size_t deepestStack = 0;  ///< The most of such a stack that has been written, which stays resident.
  size_t heaps = 0;         ///< The C library's heaps of threads, each 64 MiB, aligned to their size.
  int heapCount = 0;
  /// The threads that wait in FFmpeg's decoding library, where a decoder's frame threads wait for their next packet,
  /// and their stacks. Once every reader has closed, these are the frame threads of the decoders that the module keeps
  /// for the process's life, and of those that it still closes: FFmpeg ends those of any other at its free.
  std::vector<int> frameThreads;
  size_t frameThreadStacks = 0;

  static AddressSpace Now() {
    constexpr size_t kHeap = 64 * kMiB;
    constexpr size_t kGuard = 4096;
    struct Mapping {
      size_t start, end;
      std::string access, name;
      size_t resident = 0;
      bool Holds(uintptr_t address) const { return address >= start && address < end; }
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
    }
    AddressSpace space;
    std::vector<const Mapping*> decodingCode;
    for (size_t i = 0; i < mappings.size(); ++i) {
      const Mapping& mapping = mappings[i];
      const size_t size = mapping.end - mapping.start;
      space.total += size;
      if (mapping.access[2] == 'x' && mapping.name.find("/libavcodec.so") != std::string::npos) {
        decodingCode.push_back(&mapping);
      }
      const Mapping* after = i + 1 < mappings.size() ? &mappings[i + 1] : nullptr;
      if (mapping.name.empty() && mapping.access == "rw-p" && mapping.start % kHeap == 0 &&
          (size == kHeap ||
           (after && after->access == "---p" && after->start == mapping.end && after->end - mapping.start == kHeap))) {
        space.heaps += kHeap;
        ++space.heapCount;
      }
    }
    // A thread waits in FFmpeg's decoding library where the part of its stack in use, from its stack pointer up,
    // holds an address within that library's code: the return address of the call that waits. The stack is read
    // through /proc/self/mem, as its thread may write it meanwhile.
    const auto waitsInDecoding = [&](const Mapping& stack, uintptr_t pointer) {
      const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
      if (memory < 0) return false;
      std::vector<uintptr_t> words((stack.end - pointer) / sizeof(uintptr_t));
      const ssize_t read = pread(memory, words.data(), words.size() * sizeof(uintptr_t), static_cast<off_t>(pointer));
      close(memory);
      words.resize(std::max<ssize_t>(read, 0) / sizeof(uintptr_t));
      return std::ranges::any_of(words, [&](uintptr_t word) {
        return std::ranges::any_of(decodingCode, [&](const Mapping* code) { return code->Holds(word); });
      });
    };
    const std::string self = std::to_string(gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      const std::string id = task.path().filename();
      ++space.threads;
      // A thread that runs tells no stack pointer; at rest none but the one that looks runs.
      const uintptr_t pointer = id == self ? 0 : StackPointerOf(id);
      const auto stack = std::ranges::find_if(mappings, [&](const Mapping& mapping) { return mapping.Holds(pointer); });
      if (pointer == 0 || stack == mappings.end()) continue;
      const bool guarded =
          stack != mappings.begin() && std::prev(stack)->access == "---p" && std::prev(stack)->end == stack->start;
      const size_t bytes = stack->end - stack->start + (guarded ? kGuard : 0);
      space.stacks += bytes;
      space.deepestStack = std::max(space.deepestStack, stack->resident * 1024);
      if (!waitsInDecoding(*stack, pointer)) continue;
      space.frameThreads.push_back(std::stoi(id));
      space.frameThreadStacks += bytes;
    }
    std::ranges::sort(space.frameThreads);
    return space;
  }

  std::string Describe() const {
    std::ostringstream text;
    text << total / kMiB << " MiB reserved: " << threads << " threads, with stacks of " << stacks / kMiB
         << " MiB, the deepest " << deepestStack / 1024 << " KiB (" << frameThreads.size()
         << " of them FFmpeg's frame threads, " << frameThreadStacks / kMiB << " MiB), " << heapCount
         << " heaps of threads (" << heaps / kMiB << " MiB), " << (total - stacks - heaps) / kMiB << " MiB besides";
    return text.str();
  }
};

/// What the host of a row sets, and what it learns of FFmpeg before it loads the module.
struct Limits {
  rlim_t addressSpace = 0;
  /// Where set, the limit is this, and room for the stacks of all the frame threads that the module may keep.
  rlim_t addressSpaceBesidesKept = 0;
  int heaps = 0;            ///< The most heaps of threads that the C library makes; 0 for its default.
  bool opensAgain = false;  ///< Whether every clip opens once the rounds have closed.
  /// The frame threads of as many decoders as read H.264 at once: those that may be on frame threads when the first of
  /// them that found no memory is kept, after which decoders open without them.
  size_t mostFrameThreadsKept = 0;
};

/// What the C library gives the stack of a thread that is started without a size of its own, as FFmpeg starts its.
size_t DefaultStackBytes() {
  pthread_attr_t defaults;
  size_t bytes = 0;
  if (pthread_getattr_default_np(&defaults) == 0) {
    pthread_attr_getstacksize(&defaults, &bytes);
    pthread_attr_destroy(&defaults);
  }
  return bytes;
}

/// The frame threads that FFmpeg gives an H.264 decoder on this machine, as many as the module's get.
int FrameThreadsOfADecoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  const std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
      avcodec_alloc_context3(codec), [](AVCodecContext* made) { avcodec_free_context(&made); });
  if (!context) return 0;
  context->thread_count = 0;
  context->thread_type = FF_THREAD_FRAME;
  if (avcodec_open2(context.get(), codec, nullptr) < 0 || context->active_thread_type != FF_THREAD_FRAME) return 0;
  return context->thread_count;
}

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

/// The child's work; its failures end it with status 1.
void RunLimited(const std::vector<Clip>& clips, const Limits& limits) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(Module().getClassObject(CLSID_DrevoFFM_I, IClassFactory::kIid, factory.PutVoid()), S_OK);
  // The most that a round reserves, looked at every 20 ms, by a thread started before the limit.
  std::mutex peakLock;
  AddressSpace peak;
  const std::jthread sampler([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      // A look that finds no memory is left out, as is one whose list of threads the system could not open for it.
      try {
        const AddressSpace now = AddressSpace::Now();
        const std::scoped_lock lock(peakLock);
        if (now.total > peak.total) peak = now;
      } catch (const std::bad_alloc&) {
      } catch (const std::filesystem::filesystem_error&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  if (limits.heaps > 0) {
    ASSERT_EQ(mallopt(M_ARENA_MAX, limits.heaps), 1);
  }
  const rlimit limit{limits.addressSpace, limits.addressSpace};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  std::printf("at the start: %s\n", AddressSpace::Now().Describe().c_str());

  Verdicts verdicts;
  std::vector<AddressSpace> atRest;
  int withoutMemory = 0;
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
    withoutMemory += tally.opensWithoutMemory + tally.framesWithoutMemory;
    const AddressSpace space = AddressSpace::Now();
    atRest.push_back(space);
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
  // Else the limit tried nothing.
  EXPECT_GT(withoutMemory, 0) << "no open or frame found no memory";

  // The frame threads that wait once the last round has closed are those of the decoders that the module keeps,
  // which it keeps all in the round where it keeps the first: after that, decoders open without them. Each of them
  // waited at rest after that round already. Those of a decoder that its reader's close still lets go in the
  // background, past its wait, may be seen at rest after an earlier round too, and are gone at the end.
  const std::vector<int>& kept = atRest.back().frameThreads;
  EXPECT_LE(kept.size(), limits.mostFrameThreadsKept);
  const auto holdsKept = [&](const AddressSpace& space) {
    return std::ranges::any_of(kept,
                               [&](int thread) { return std::ranges::binary_search(space.frameThreads, thread); });
  };
  if (const auto first = std::ranges::find_if(atRest, holdsKept); first != atRest.end()) {
    EXPECT_TRUE(std::ranges::includes(first->frameThreads, kept))
        << "frame threads kept after round " << first - atRest.begin() + 1 << " and more after a later one";
  }
  // The stacks of all other threads at rest are as many after the later rounds as after the first, give or take the
  // pool's idle ones. The C library's heaps of threads, which fill what the stacks leave of the address space, are the
  // host's, and only told.
  const auto others = [](const AddressSpace& space) { return space.stacks - space.frameThreadStacks; };
  const size_t early = std::ranges::max(atRest | std::views::take(3) | std::views::transform(others));
  const size_t latest = std::ranges::max(atRest | std::views::drop(3) | std::views::transform(others));
  EXPECT_LE(latest, early + 64 * kMiB) << "other stacks at rest after the first rounds " << early / kMiB
                                       << " MiB, later " << latest / kMiB << " MiB";

  // With the others closed, every clip opens and gives its frames.
  for (const Clip& clip : limits.opensAgain ? clips : std::vector<Clip>()) {
    ComPtr<ISxReader> reader;
    ASSERT_EQ(factory->CreateInstance(nullptr, ISxReader::kIid, reader.PutVoid()), S_OK);
    ASSERT_EQ(reader->Open(Wide(clip.path).c_str(), nullptr), S_OK) << clip.path;
    for (const int index : {kFrames - 1, 0, kFrames / 2}) {
      ComPtr<IUnknown> frame;
      ASSERT_EQ(reader->GetFrameAtIndex(index, kLimit, frame.Put(), u""), S_OK) << clip.path << " at " << index;
      EXPECT_EQ(Mismatch(clip, index, frame), "");
    }
  }
}

// Eight readers, two of each kind of 1080p file (DV at its own size), three cycles each a round, under a limit of
// 3 GiB, which they reach together.
void ReadUnderTheLimit(Limits limits) {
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

  const int frameThreads = FrameThreadsOfADecoder();
  ASSERT_GT(frameThreads, 0);
  const auto readsH264 = [&](const ClipRecipe& recipe) { return recipe.options == h264; };
  limits.mostFrameThreadsKept = kReadersAKind * std::ranges::count_if(recipes, readsH264) * frameThreads;
  if (limits.addressSpaceBesidesKept > 0) {
    limits.addressSpace = limits.addressSpaceBesidesKept + limits.mostFrameThreadsKept * DefaultStackBytes();
  }
  RunApart([&] { RunLimited(clips, limits); });
}

// Under the C library's default heaps, which fill what the stacks leave of the 3 GiB.
TEST(AddressSpaceLimit, ReadersOnTheirOwnThreadsGetTheirFramesOrOutOfMemory) {
  ReadUnderTheLimit({.addressSpace = rlim_t{3} << 30});
}

// With the heaps bounded, as docs/hosts.md tells a host under a limit, the open after the rounds has room beside what
// they leave at rest: the stacks of the frame threads that the module may keep, whatever the machine gives a decoder,
// and 896 MiB for all else, of which 680 to 780 stay held at rest. The rounds find no memory for up to 19 opens of 24
// a round, least often where the module kept one decoder and its room for three more is free.
TEST(AddressSpaceLimit, EveryClipOpensOnceTheRoundsHaveClosed) {
  ReadUnderTheLimit({.addressSpaceBesidesKept = 896 * kMiB, .heaps = 4, .opensAgain = true});
}

}  // namespace
}  // namespace drevo::test

#endif
