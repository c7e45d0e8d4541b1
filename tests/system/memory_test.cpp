// A host whose memory runs out: every allocation of the program may fail, on any thread, from a seeded moment on, for
// one allocation, a few or all until the call under way has answered. A creation is made whole or answers
// E_OUTOFMEMORY; a request answers its own frame or E_OUTOFMEMORY, within its limit, and once memory is there again
// the same reader gives the frames asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/clip.h"
#include "support/failing_allocations.h"
#include "support/http_server.h"
#include "support/presentation.h"
#include "support/scratch.h"
#include "system/decoded_pictures.h"
#include "system/held_decoder_open.h"
#include "system/host.h"
#include "system/loaded_module.h"

namespace drevo::test {
namespace {

using Clock = std::chrono::steady_clock;
using Random = std::minstd_rand;

constexpr uint64_t kUntilTheCallEnds = UINT64_MAX;

TEST(OutOfMemory, TheFileObjectIsMadeWholeOrNotAtAll) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(Module().getClassObject(CLSID_DrevoFFM_I, IClassFactory::kIid, factory.PutVoid()), S_OK);
  uint64_t allocations = 0;
  {
    ComPtr<ISxReader> reader;
    const FailingAllocations counting(kUntilTheCallEnds, 0);
    ASSERT_EQ(factory->CreateInstance(nullptr, ISxReader::kIid, reader.PutVoid()), S_OK);
    allocations = FailingAllocations::Counted();
  }
  Random random(SeedFrom(allocations));
  for (int run = 0; run < 40; ++run) {
    const uint64_t first = random() % allocations;
    ComPtr<ISxReader> reader;
    HRESULT result = E_FAIL;
    {
      const FailingAllocations failing(first, run % 2 == 0 ? 1 : kUntilTheCallEnds);
      result = factory->CreateInstance(nullptr, ISxReader::kIid, reader.PutVoid());
    }
    EXPECT_TRUE(result == S_OK || result == E_OUTOFMEMORY) << "allocation " << first << ": 0x" << std::hex << result;
    EXPECT_EQ(reader != nullptr, result == S_OK);
  }
}

constexpr int kFrames = 50;
constexpr Time kLimit = 3 * kSecond;
/// What a call may take beyond its limit.
constexpr auto kGrace = std::chrono::milliseconds(500);
constexpr int kRequests = 10;
constexpr int kRuns = 18;

/// Where the allocations of each run of a table fail: from one of those that a run without failures counted, chosen
/// by a generator seeded with their count, for one allocation, forty or all until the call under way has answered, in
/// turn.
class SeededFailures {
 public:
  explicit SeededFailures(uint64_t allocations) : allocations_(allocations), random_(SeedFrom(allocations)) {}

  struct Run {
    uint64_t first;
    uint64_t count;
  };
  Run Next() {
    constexpr uint64_t kLengths[] = {1, 40, kUntilTheCallEnds};
    const uint64_t first = random_() % allocations_;
    return {first, kLengths[runs_++ % std::size(kLengths)]};
  }

 private:
  uint64_t allocations_;
  Random random_;
  size_t runs_ = 0;
};

/// One request: a frame by index, or the next one either way.
struct Request {
  enum Kind { kIndex, kNext, kPrevious } kind;
  int index = 0;
};

/// The same requests in every run of a source, so that its allocations are counted once: jumps, and play on from
/// them both ways.
std::vector<Request> RequestsFor(Random random) {
  std::vector<Request> requests;
  for (int i = 0; i < kRequests; ++i) {
    const auto kind = static_cast<Request::Kind>(random() % 3);
    requests.push_back({i == 0 ? Request::kIndex : kind, static_cast<int>(random() % (kFrames - 2)) + 1});
  }
  return requests;
}

/// Where the allocations fail, if they do.
class Fault {
 public:
  Fault(uint64_t first, uint64_t count) : first_(first), count_(count) {}
  void Arm() { failing_.emplace(first_, count_); }
  /// Ends a failure that lasts until the call under way has answered.
  void AfterCall() {
    if (count_ == kUntilTheCallEnds && failing_ && FailingAllocations::Failures() > 0) failing_.reset();
  }
  void End() { failing_.reset(); }

 private:
  uint64_t first_;
  uint64_t count_;
  std::optional<FailingAllocations> failing_;
};

/// A source of each kind, made before the allocations fail.
struct Source {
  const char* name;
  std::function<std::string()> open;  ///< The address to open; it may start a server.
  std::string options;
};

/// The frame at `index`, asked for with memory.
Delivery FrameAt(ISxReader& reader, int index) {
  ComPtr<IUnknown> frame;
  const HRESULT result = reader.GetFrameAtIndex(index, kLimit, frame.Put(), u"");
  return {result, frame.As<IPlatformFrame>()};
}

/// The records of the reader's frames, read in order with memory; they end before the first that is not its own.
std::vector<FrameTimeRecord> StraightRecords(ISxReader& reader) {
  std::vector<FrameTimeRecord> straight;
  for (int index = 0; index < kFrames; ++index) {
    const Delivery frame = FrameAt(reader, index);
    if (frame.Number() != index) break;
    straight.push_back(frame.Record());
  }
  return straight;
}

/// The frames of one reader: what each index is without failures, against which every answer is held.
class Judge {
 public:
  explicit Judge(std::vector<FrameTimeRecord> straight) : straight_(std::move(straight)) {}

  /// The frame that the request asks for, after `delivered`; a reader that has delivered none counts from its first.
  static int Wanted(const Request& request, int delivered) {
    if (request.kind == Request::kIndex) return request.index;
    if (delivered < 0) return 0;
    return std::clamp(delivered + (request.kind == Request::kNext ? 1 : -1), 0, kFrames - 1);
  }

  /// Empty where the frame is the one wanted.
  std::string Check(int wanted, const Delivery& delivery) const {
    const FrameTimeRecord record = delivery.Record();
    const int painted = delivery.Number();
    if (painted == wanted && record.timecode.frameIndex == wanted && record.start == straight_[wanted].start) return {};
    return "asked for " + std::to_string(wanted) + ", got picture " + std::to_string(painted) + " with index " +
           std::to_string(record.timecode.frameIndex) + " at " + std::to_string(record.start) + " where " +
           std::to_string(straight_[wanted].start) + " is its start";
  }

  /// Frames far apart, asked for once memory is there again.
  void ExpectOwnFramesWithMemory(ISxReader& reader) const {
    for (const int index : {kFrames - 1, 0, 17}) {
      const Delivery frame = FrameAt(reader, index);
      EXPECT_EQ(frame.result, S_OK);
      EXPECT_EQ(Check(index, frame), "") << "with memory again";
    }
  }

 private:
  std::vector<FrameTimeRecord> straight_;
};

HRESULT Ask(ISxReader& reader, const Request& request, ComPtr<IUnknown>& frame) {
  const int index = request.kind == Request::kIndex ? request.index : -1;
  const char16_t* hints = request.kind == Request::kPrevious ? u"reverse=true" : u"";
  return reader.GetFrameAtIndex(index, kLimit, frame.Put(), hints);
}

/// What a run of the requests saw.
struct Outcome {
  int failures = 0;
  int wrong = 0;
};

/// Runs the requests on `host`'s open reader with `fault` armed; every answer is judged as it comes.
Outcome RunRequests(Host& host, const std::vector<Request>& requests, const Judge& judge, Fault& fault) {
  Outcome outcome;
  int delivered = -1;
  fault.Arm();
  for (const Request& request : requests) {
    ComPtr<IUnknown> frame;
    const Clock::time_point began = Clock::now();
    const HRESULT result = Ask(*host.reader, request, frame);
    const Clock::duration took = Clock::now() - began;
    fault.AfterCall();
    const FailingAllocations::Spared spared;
    EXPECT_LE(took, std::chrono::nanoseconds(kLimit * 100) + kGrace) << "a request beyond its limit";
    if (result == E_OUTOFMEMORY) {
      ++outcome.failures;
      continue;
    }
    EXPECT_EQ(result, S_OK) << "0x" << std::hex << static_cast<uint32_t>(result);
    if (result != S_OK) break;
    const int wanted = Judge::Wanted(request, delivered);
    const std::string wrong = judge.Check(wanted, {result, frame.As<IPlatformFrame>()});
    if (!wrong.empty()) {
      ++outcome.wrong;
      ADD_FAILURE() << wrong;
    }
    delivered = wanted;
  }
  fault.End();
  return outcome;
}

class RequestsWithoutMemory : public testing::TestWithParam<Source> {};

// Each run opens the source with memory, asks the same requests while allocations fail from a seeded one on, and then
// asks three frames with memory again.
TEST_P(RequestsWithoutMemory, AnswerTheirFrameOrOutOfMemory) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  const Source& source = GetParam();
  const std::string address = source.open();
  const std::vector<Request> requests = RequestsFor(Random(kFrames));

  std::vector<FrameTimeRecord> straight;
  uint64_t allocations = 0;
  {
    Host host;
    host.wait = kLimit;
    ASSERT_EQ(host.OpenReader(address, source.options), S_OK);
    straight = StraightRecords(*host.reader);
    ASSERT_EQ(straight.size(), size_t{kFrames});
    ASSERT_EQ(host.OpenReader(address, source.options), S_OK);
    Fault counting(kUntilTheCallEnds, 0);
    const Outcome outcome = RunRequests(host, requests, Judge(straight), counting);
    ASSERT_EQ(outcome.failures + outcome.wrong, 0);
    allocations = FailingAllocations::Counted();
  }
  const Judge judge(straight);

  SeededFailures seeded(allocations);
  int failures = 0;
  for (int run = 0; run < kRuns && !HasFailure(); ++run) {
    const auto [first, count] = seeded.Next();
    SCOPED_TRACE(testing::Message() << "allocations from " << first << " fail, " << count << " of them");
    Host host;
    host.wait = kLimit;
    ASSERT_EQ(host.OpenReader(address, source.options), S_OK);
    Fault fault(first, count);
    failures += RunRequests(host, requests, judge, fault).failures;
    judge.ExpectOwnFramesWithMemory(*host.reader);
  }
  EXPECT_GT(failures, 0) << "no request failed";
}

class OpensWithoutMemory : public testing::TestWithParam<Source> {};

/// A reader made and opened while allocations fail from `first` on, `count` of them or all until the open has
/// answered; null where its creation failed.
HRESULT CreateAndOpen(IClassFactory& factory, const Source& source, const std::string& address, uint64_t first,
                      uint64_t count, ComPtr<ISxReader>& reader) {
  const std::u16string wideAddress = Wide(address);
  const std::u16string options = Wide(source.options);
  const FailingAllocations failing(first, count);
  if (const HRESULT created = factory.CreateInstance(nullptr, ISxReader::kIid, reader.PutVoid()); Failed(created)) {
    return created;
  }
  return reader->Open(wideAddress.c_str(), options.c_str());
}

// Each run creates a reader and opens the source while allocations fail from a seeded one on. The answer is the open
// or E_OUTOFMEMORY, within the open's limit; an open reader gives the frames asked for once memory is there again,
// and one that did not open opens then.
TEST_P(OpensWithoutMemory, AnswerOutOfMemoryOrOpenWhole) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  constexpr int kOpenRuns = 12;
  constexpr auto kOpenLimit = std::chrono::seconds(10);
  const Source& source = GetParam();
  const std::string address = source.open();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(Module().getClassObject(CLSID_DrevoFFM_I, IClassFactory::kIid, factory.PutVoid()), S_OK);

  std::vector<FrameTimeRecord> straight;
  uint64_t allocations = 0;
  {
    ComPtr<ISxReader> reader;
    ASSERT_EQ(CreateAndOpen(*factory, source, address, kUntilTheCallEnds, 0, reader), S_OK);
    allocations = FailingAllocations::Counted();
    straight = StraightRecords(*reader);
    ASSERT_EQ(straight.size(), size_t{kFrames});
  }
  const Judge judge(straight);

  SeededFailures seeded(allocations);
  int failures = 0;
  for (int run = 0; run < kOpenRuns && !HasFailure(); ++run) {
    const auto [first, count] = seeded.Next();
    SCOPED_TRACE(testing::Message() << "allocations from " << first << " of " << allocations << " fail, " << count
                                    << " of them");
    ComPtr<ISxReader> reader;
    const Clock::time_point began = Clock::now();
    const HRESULT result = CreateAndOpen(*factory, source, address, first, count, reader);
    EXPECT_LE(Clock::now() - began, kOpenLimit) << "an open that hangs";
    ASSERT_TRUE(result == S_OK || result == E_OUTOFMEMORY) << "0x" << std::hex << static_cast<uint32_t>(result);
    failures += result == E_OUTOFMEMORY;
    if (!reader) continue;
    if (result != S_OK) {
      ASSERT_EQ(reader->Open(Wide(address).c_str(), Wide(source.options).c_str()), S_OK);
    }
    judge.ExpectOwnFramesWithMemory(*reader);
  }
  EXPECT_GT(failures, 0) << "no open failed";
}

/// A file made by `recipe`.
std::function<std::string()> File(ClipRecipe recipe) {
  return [recipe] { return MakeClip(recipe).string(); };
}

/// Two stretches of one MXF file, from our own clip list.
std::string ClipList() {
  static const ScratchDir folder;
  folder.Copy(
      MakeClip({.name = "oom_list.mxf", .options = "-c:v mpeg2video -g 12 -bf 2", .frames = 60, .audioChannels = 2}));
  return folder
      .Write("list.kvpx", R"(
    <KVMain xmlns="urn:kelvaro:clip-list:1"><ClipContent><EssenceList><Video><TrackList>
      <Track><Path>oom_list.mxf</Path><StopTimecode>00:00:01:00</StopTimecode></Track>
      <Track><Path>oom_list.mxf</Path><StartTimecode>00:00:01:00</StartTimecode></Track>
    </TrackList></Video></EssenceList></ClipContent></KVMain>)")
      .string();
}

const Source kMpeg2Mxf{
    "mpeg2_mxf",
    File({.name = "oom.mxf", .options = "-c:v mpeg2video -g 12 -bf 2", .frames = kFrames, .audioChannels = 2})};
const Source kDv{"dv", File({.name = "oom.dv", .frames = kFrames, .width = 720, .height = 576, .audioChannels = 2})};
const Source kClipList{"clip_list", ClipList};

/// A DASH presentation of H.264 with B pictures, from a server on loopback that lives as long as the program.
std::string Presentation() {
  static const HttpServer server(MakePresentation().parent_path());
  return server.Url("a.mpd");
}

// H.264 decoded on FFmpeg's frame threads.
const Source kH264Mp4{"h264_mp4", File({.name = "oom_h264.mp4",
                                        .options = "-c:v libx264 -threads 1 -bf 2 -g 12",
                                        .frames = kFrames,
                                        .audioChannels = 2})};
const Source kH264Ts{"h264_ts", File({.name = "oom_h264.ts",
                                      .options = "-c:v libx264 -threads 1 -bf 2 -g 12",
                                      .frames = kFrames,
                                      .audioChannels = 2})};
const Source kH264Dash{"h264_dash", Presentation};

const Source kSources[] = {
    kMpeg2Mxf,
    kDv,
    kClipList,
    {"mpeg2_ts",
     File({.name = "oom.ts", .options = "-c:v mpeg2video -g 12 -bf 2", .frames = kFrames, .audioChannels = 2})},
    kH264Mp4,
    kH264Ts,
    kH264Dash};
INSTANTIATE_TEST_SUITE_P(EachKind, RequestsWithoutMemory, testing::ValuesIn(kSources),
                         [](const auto& row) { return std::string(row.param.name); });

const Source kOpenedSources[] = {
    kMpeg2Mxf,
    kClipList,
    {"mpeg2_ps",
     File({.name = "oom.mpg", .options = "-c:v mpeg2video -g 12 -bf 2", .frames = kFrames, .audioChannels = 2})},
    kDv,
    {"mjpeg_mov", File({.name = "oom.mov", .options = "-c:v mjpeg", .frames = kFrames, .audioChannels = 2})},
    kH264Mp4,
    kH264Ts,
    kH264Dash};
INSTANTIATE_TEST_SUITE_P(EachKind, OpensWithoutMemory, testing::ValuesIn(kOpenedSources),
                         [](const auto& row) { return std::string(row.param.name); });

class DelimiterWithoutMemory : public testing::TestWithParam<Source> {};

// A jump to a frame of H.264 on frame threads decodes from the key picture to that frame's and then empties the
// threads by delimiters of access units, so that play goes on from there. Where FFmpeg finds no memory to take one,
// the pictures that the threads held are lost with the decoder: the jump and the play after it answer their own frames
// or E_OUTOFMEMORY (the build before answered the jump to 6 with picture 1 in MP4 and with picture 25 in DASH, S_OK),
// and the frames asked for with memory again are their own. A decoder that lost pictures so is kept, and those
// that open after it in the process have no frame threads: one jump a process.
TEST_P(DelimiterWithoutMemory, CostsAFailureAndNoOtherFrame) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the decoder that lost its pictures is kept for the process's life, which the leak check reports";
#endif
  constexpr int kJump = 6;
  const Source& source = GetParam();
  const std::string address = source.open();
  Host host;
  host.wait = kLimit;
  ASSERT_EQ(host.OpenReader(address, source.options), S_OK);
  const Judge judge(StraightRecords(*host.reader));
  ASSERT_EQ(host.OpenReader(address, source.options), S_OK);
  {
    const FailingDelimiters failing(1);
    for (int index = kJump; index < kJump + 6; ++index) {
      const Delivery frame = FrameAt(*host.reader, index);
      if (frame.result == E_OUTOFMEMORY) continue;
      ASSERT_EQ(frame.result, S_OK) << "0x" << std::hex << static_cast<uint32_t>(frame.result);
      EXPECT_EQ(judge.Check(index, frame), "");
    }
    ASSERT_EQ(FailingDelimiters::Failures(), 1) << "no delimiter went in";
  }
  judge.ExpectOwnFramesWithMemory(*host.reader);
}

INSTANTIATE_TEST_SUITE_P(EachKind, DelimiterWithoutMemory, testing::Values(kH264Mp4, kH264Dash),
                         [](const auto& row) { return std::string(row.param.name); });

class DecoderOpenWithoutMemoryIn : public testing::TestWithParam<const char*> {};

// A decoder that finds no memory to open is no decoder that the pictures lack: the open answers E_OUTOFMEMORY, in
// either mode, which the row's options choose, and opens whole with memory again.
TEST_P(DecoderOpenWithoutMemoryIn, AnswersOutOfMemory) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  const std::u16string address = Wide(kMpeg2Mxf.open());
  const std::u16string options = Wide(GetParam());
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(Module().getClassObject(CLSID_DrevoFFM_I, IClassFactory::kIid, factory.PutVoid()), S_OK);
  ComPtr<ISxReader> reader;
  ASSERT_EQ(factory->CreateInstance(nullptr, ISxReader::kIid, reader.PutVoid()), S_OK);
  HRESULT result = E_FAIL;
  {
    const FailingAfterDecoderOpen failing(1);
    result = reader->Open(address.c_str(), options.c_str());
  }
  EXPECT_EQ(result, E_OUTOFMEMORY) << "0x" << std::hex << static_cast<uint32_t>(result);
  ASSERT_EQ(reader->Open(address.c_str(), options.c_str()), S_OK);
  EXPECT_EQ(StraightRecords(*reader).size(), size_t{kFrames});
}

INSTANTIATE_TEST_SUITE_P(EachMode, DecoderOpenWithoutMemoryIn, testing::Values("", "stravex=false"),
                         [](const auto& row) { return std::string(*row.param ? "older" : "normal"); });

// One of the threads that the open starts finds no memory at its first allocation. Where that is one of FFmpeg's
// frame threads, it loses its first picture before it has said a word of its own, and the loss must be heard then, not
// as a later request goes by (the build before answered the third request made with memory again E_OUTOFMEMORY, or
// the second; it heard the word only as that thread drew its next picture). Each open answers E_OUTOFMEMORY or opens
// whole, and the frames asked for with memory again are their own.
TEST(OpenWithoutMemoryOnANewThread, AnswersOutOfMemoryOrOpensWhole) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  // Of the threads in the order of their first allocations: the first few are the module's, then come the video
  // decoder's frame threads, as many as the machine has processors. Each that loses a picture leaves its context kept
  // for good, and a process keeps only a few before its decoders open without frame threads.
  constexpr uint64_t kThreads[] = {4, 6, 8};
  const std::string address = kH264Mp4.open();
  const std::u16string wideAddress = Wide(address);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(Module().getClassObject(CLSID_DrevoFFM_I, IClassFactory::kIid, factory.PutVoid()), S_OK);
  std::vector<FrameTimeRecord> straight;
  {
    ComPtr<ISxReader> reader;
    ASSERT_EQ(CreateAndOpen(*factory, kH264Mp4, address, kUntilTheCallEnds, 0, reader), S_OK);
    straight = StraightRecords(*reader);
    ASSERT_EQ(straight.size(), size_t{kFrames});
  }
  const Judge judge(straight);
  for (const uint64_t thread : kThreads) {
    SCOPED_TRACE(testing::Message() << "new thread " << thread << " finds no memory");
    ComPtr<ISxReader> reader;
    ASSERT_EQ(factory->CreateInstance(nullptr, ISxReader::kIid, reader.PutVoid()), S_OK);
    HRESULT result = E_FAIL;
    {
      const FailingOnNewThread failing(thread, 0);
      result = reader->Open(wideAddress.c_str(), u"");
    }
    ASSERT_TRUE(result == S_OK || result == E_OUTOFMEMORY) << "0x" << std::hex << static_cast<uint32_t>(result);
    if (result != S_OK) {
      ASSERT_EQ(reader->Open(wideAddress.c_str(), u""), S_OK);
    }
    judge.ExpectOwnFramesWithMemory(*reader);
  }
}

constexpr int kLargeFrames = 25;

ClipRecipe LargeH264(std::string name) {
  return {.name = std::move(name),
          .options = "-c:v libx264 -threads 1 -bf 2 -g 12",
          .frames = kLargeFrames,
          .width = 1920,
          .height = 1080,
          .audioChannels = 2};
}

class LargeAllocationsFailingIn : public testing::TestWithParam<Source> {};

// An address space that is nearly full refuses the large blocks and still finds room for the small ones. The frame
// threads of an H.264 decoder of 1080p then fail the tables of every picture's slices, before any asks for a buffer:
// FFmpeg answers the packets as damaged, and the caller's own word says nothing (the build before opened such a clip
// with kErrCannotOpen: its video seemed to hold no picture at all). From each of the large allocations of an open on,
// all fail until it has answered: E_OUTOFMEMORY or the open whole, and the frames asked for with memory again are
// their own.
TEST_P(LargeAllocationsFailingIn, AnOpenAnswerOutOfMemoryOrOpenWhole) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  constexpr size_t kLarge = 64 << 10;
  const Source& source = GetParam();
  const std::string address = source.open();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(Module().getClassObject(CLSID_DrevoFFM_I, IClassFactory::kIid, factory.PutVoid()), S_OK);
  const std::u16string wideAddress = Wide(address);
  const auto open = [&](uint64_t first, ComPtr<ISxReader>& reader) {
    if (const HRESULT created = factory->CreateInstance(nullptr, ISxReader::kIid, reader.PutVoid()); Failed(created)) {
      return created;
    }
    const FailingAllocations failing(first, kUntilTheCallEnds, kLarge);
    return reader->Open(wideAddress.c_str(), u"");
  };

  uint64_t allocations = 0;
  {
    ComPtr<ISxReader> reader;
    ASSERT_EQ(open(kUntilTheCallEnds, reader), S_OK);
    allocations = FailingAllocations::Counted();
  }
  int failures = 0;
  for (uint64_t first = 0; first < allocations && !HasFailure(); ++first) {
    SCOPED_TRACE(testing::Message() << "large allocations from " << first << " of " << allocations << " fail");
    ComPtr<ISxReader> reader;
    const HRESULT result = open(first, reader);
    ASSERT_TRUE(result == S_OK || result == E_OUTOFMEMORY) << "0x" << std::hex << static_cast<uint32_t>(result);
    failures += result == E_OUTOFMEMORY;
    if (result != S_OK) {
      ASSERT_EQ(reader->Open(wideAddress.c_str(), u""), S_OK);
    }
    for (const int index : {kLargeFrames - 1, 0}) {
      EXPECT_EQ(FrameAt(*reader, index).Number(), index) << "with memory again";
    }
  }
  EXPECT_GT(failures, 0) << "no open failed";
}

INSTANTIATE_TEST_SUITE_P(H264Of1080p, LargeAllocationsFailingIn,
                         testing::Values(Source{"ts", File(LargeH264("oom_1080p.ts"))},
                                         Source{"mp4", File(LargeH264("oom_1080p.mp4"))}),
                         [](const auto& row) { return std::string(row.param.name); });

/// What makes a transport stream from a server a live stream: no length, and a probe of its head alone.
constexpr char kLiveOptions[] = "live=true probesize=20000 analyzeduration=200000 skip_estimate_duration_from_pts=1";

/// Empty where `frame` is the one that FFmpeg's decode numbers `number`, delivered as such.
std::string Mismatch(const Delivery& frame, int number, const std::vector<FrameTimeRecord>& straight) {
  const FrameTimeRecord record = frame.Record();
  if (frame.result == S_OK && frame.Number() == number && record.timecode.frameIndex == number &&
      record.start == straight.at(number).start && (record.flags & kFrameLive)) {
    return {};
  }
  std::ostringstream told;
  told << "0x" << std::hex << static_cast<uint32_t>(frame.result) << std::dec << ": picture " << frame.Number()
       << " with index " << record.timecode.frameIndex << " at " << record.start << ", flags 0x" << std::hex
       << record.flags << std::dec << ", where " << number << " was wanted";
  return told.str();
}

/// A live transport stream from a server on loopback, in the mode that the row's options choose, and what a straight
/// read of it with memory delivers.
class LiveStreamWithoutMemory : public testing::TestWithParam<const char*> {
 protected:
  static constexpr int kLiveFrames = 100;

  void SetUp() override {
    if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
    clip_ = MakeClip(
        {.name = "oom_live.ts", .options = "-c:v mpeg2video -g 12 -bf 2", .frames = kLiveFrames, .audioChannels = 2});
    server_.emplace(clip_.parent_path());
    url_ = server_->Url(clip_.filename().string());
    Host host;
    ASSERT_EQ(host.OpenReader(url_, options_), S_OK);
    const std::vector<Delivery> frames = host.ReadOn();
    ASSERT_EQ(NumbersOf(frames), FrameNumbersOf(clip_));
    for (const Delivery& frame : frames) straight_.push_back(frame.Record());
  }

  const std::string options_ = kLiveOptions + std::string(" ") + GetParam();
  Path clip_;
  std::optional<HttpServer> server_;
  std::string url_;
  std::vector<FrameTimeRecord> straight_;
};

// A live stream is never moved to a position, which is what opens an input afresh after a read that found no memory:
// the read's request answers E_OUTOFMEMORY, and the next goes on from where the stream stands in a fresh open. In
// either mode, which the row's options choose.
TEST_P(LiveStreamWithoutMemory, GoesOnFromWhereItStands) {
  /// Of the requests that find the stream stalled.
  constexpr Time kStalledLimit = kSecond / 2;
  HttpServer& server = *server_;

  // The stream's reading waits for bytes behind its first frames, which are all asked for. The next request waits
  // for that read, which finds no memory once the bytes come.
  server.StallAt(std::filesystem::file_size(clip_) / 3);
  Host host;
  host.wait = kStalledLimit;
  ASSERT_EQ(host.OpenReader(url_, options_), S_OK);
  int delivered = -1;
  Delivery frame;
  while ((frame = host.Next()).result == S_OK) ASSERT_EQ(Mismatch(frame, ++delivered, straight_), "");
  ASSERT_EQ(frame.result, kErrTimeout) << "0x" << std::hex << static_cast<uint32_t>(frame.result);
  ASSERT_GT(delivered, 0);
  ASSERT_TRUE(server.WaitUntilStalled());
  HRESULT failed = S_OK;
  {
    ComPtr<IUnknown> unanswered;
    const FailingAllocations failing(0, kUntilTheCallEnds);
    {
      const FailingAllocations::Spared spared;
      server.Resume();
    }
    failed = host.reader->GetFrameAtIndex(-1, kLimit, unanswered.Put(), u"");
  }
  EXPECT_EQ(failed, E_OUTOFMEMORY) << "0x" << std::hex << static_cast<uint32_t>(failed);
  host.wait = kLimit;
  frame = host.Next();
  ASSERT_EQ(frame.result, S_OK) << "0x" << std::hex << static_cast<uint32_t>(frame.result);
  const int resumed = frame.Number();
  EXPECT_GT(resumed, delivered) << "the stream went back";
  for (int number = resumed; number < std::min(resumed + 5, kLiveFrames); frame = host.Next(), ++number) {
    ASSERT_EQ(Mismatch(frame, number, straight_), "");
  }
}

// Memory that runs out for a moment, while the frames are decoded ahead of the requests: the read that lost packets,
// or the decoding that lost a picture, is the decoding ahead's, and the frames at hand before it are handed out. The
// request that would have had the first frame lost answers E_OUTOFMEMORY, and the stream goes on from where it
// stands; no frame after the loss passes for the neighbour of those before it.
TEST_P(LiveStreamWithoutMemory, TellsOfFramesLostAhead) {
  constexpr int kRounds = 50;
  /// Of the allocations counted from a few frames in; the read ahead of the first request reaches a third of the
  /// stream within them.
  constexpr uint64_t kReach = 3000;
  constexpr uint64_t kLongestStretch = 4;

  int told = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Random random(round + 1);
    Host host;
    ASSERT_EQ(host.OpenReader(url_, options_), S_OK);
    int delivered = -1;
    for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(Mismatch(host.Next(), ++delivered, straight_), "");
    const uint64_t first = random() % kReach;
    const uint64_t count = 1 + random() % kLongestStretch;
    std::optional<FailingAllocations> failing(std::in_place, first, count);
    bool afterLoss = false;
    while (delivered < kLiveFrames - 1) {
      ComPtr<IUnknown> answer;
      const HRESULT result = host.reader->GetFrameAtIndex(-1, kLimit, answer.Put(), u"");
      if (failing && FailingAllocations::Failures() == count) failing.reset();
      const FailingAllocations::Spared spared;
      if (result == kErrEndOfStream) break;
      if (result != S_OK) {
        ASSERT_EQ(result, E_OUTOFMEMORY) << "0x" << std::hex << static_cast<uint32_t>(result);
        afterLoss = true;
        ++told;
        continue;
      }
      const Delivery frame{result, answer.As<IPlatformFrame>()};
      const int number = afterLoss ? std::max(frame.Number(), delivered + 1) : delivered + 1;
      ASSERT_LT(number, kLiveFrames);
      ASSERT_EQ(Mismatch(frame, number, straight_), "") << (afterLoss ? "after a loss" : "in order");
      delivered = number;
      afterLoss = false;
    }
  }
  EXPECT_GT(told, 0) << "no allocation failed within a request's reach";
}

INSTANTIATE_TEST_SUITE_P(EachMode, LiveStreamWithoutMemory, testing::Values("", "stravex=false"),
                         [](const auto& row) { return std::string(*row.param ? "older" : "normal"); });

}  // namespace
}  // namespace drevo::test
