// Limits that hold whatever slows a call down: a file that grows while it is read, many readers at once, a machine
// that other work keeps busy. Every request ends within its limit and half a second with its own frame or a code, and
// an open that BreakWait or Close hits ends at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/clip.h"
#include "support/scratch.h"
#include "system/host.h"

// Each row costs seconds under the sanitizers, and what it measures is the module's own waits: release only. Under the
// thread sanitizer, every start of a thread and every wake from a sleep takes one lock of the sanitizer's, and FFmpeg's
// decoders start their threads as they open, within the codec lock that closing a source takes too: an open broken
// off under load waited there for seconds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace drevo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Random = std::minstd_rand;

/// What a call may take beyond its limit.
constexpr auto kGrace = 500ms;

std::chrono::nanoseconds Limit(Time wait) { return std::chrono::nanoseconds(wait * 100); }

/// A request that ended with a frame: the frame that it names is the one that it shows.
std::string NamesItsOwnPicture(const Delivery& frame) {
  const FrameTimeRecord record = frame.Record();
  if (frame.Number() == record.timecode.frameIndex) return {};
  return "picture " + std::to_string(frame.Number()) + " as frame " + std::to_string(record.timecode.frameIndex);
}

// A transport stream that a recorder writes while the reader asks for frames at random, some of them not written yet:
// each answer comes within its limit and half a second, and a frame that comes is the one asked for, or where it is not
// written yet the last one that is, under its own record (S_FALSE), or with "direct" the end of what there is.
TEST(Limits, ATransportStreamThatGrowsWhileItIsReadKeepsEveryRequestToItsLimit) {
  constexpr int kFrames = 300;
  constexpr int kChunks = 20;
  constexpr int kRequestsAChunk = 2;
  const Bytes clip = ReadBytes(MakeClip({.name = "growing.ts",
                                         .options = "-c:v libx264 -preset ultrafast -threads 1 -g 100",
                                         .frames = kFrames,
                                         .width = 640,
                                         .height = 360,
                                         .audioChannels = 2}));
  const size_t chunk = clip.size() / kChunks / 188 * 188;
  const int allChunks = static_cast<int>((clip.size() + chunk - 1) / chunk);
  const ScratchDir folder;
  std::ofstream file(folder / "take.ts", std::ios::binary);
  file << AsText(clip).substr(0, chunk) << std::flush;
  std::atomic<int> chunks = 1;
  std::promise<void> opened;
  // The recorder, a chunk every 100 ms once the reader is open: the whole file in two seconds.
  std::jthread recorder([&, started = opened.get_future()] {
    started.wait();
    for (size_t from = chunk; from < clip.size(); from += chunk) {
      std::this_thread::sleep_for(100ms);
      file << AsText(clip).substr(from, chunk) << std::flush;
      ++chunks;
    }
  });

  Host host;
  host.wait = kSecond;
  ASSERT_EQ(host.OpenReader(folder / "take.ts"), S_OK);
  ASSERT_EQ(host.Get("info::play_while_rec"), "true");
  opened.set_value();
  Random random(5);
  int delivered = 0;
  // A few requests as each chunk comes, and more once the file is whole.
  for (int seen = 1; seen <= allChunks + 1; ++seen) {
    ASSERT_TRUE(Eventually([&] { return chunks >= std::min(seen, allChunks); }));
    for (int request = 0; request < (seen > allChunks ? 4 : 1) * kRequestsAChunk; ++request) {
      const int index = static_cast<int>(random() % kFrames);
      const bool direct = request % 2 == 1;
      const Clock::time_point began = Clock::now();
      const Delivery frame = host.AtIndex(index, direct ? "direct=true" : "");
      EXPECT_LE(Clock::now() - began, Limit(host.wait) + kGrace) << index << " with " << seen << " chunks";
      if (Failed(frame.result)) {
        EXPECT_TRUE(frame.result == kErrTimeout || frame.result == kErrEndOfStream) << index;
        continue;
      }
      ++delivered;
      EXPECT_EQ(NamesItsOwnPicture(frame), "") << index;
      if (frame.result == S_OK) {
        EXPECT_EQ(frame.Record().timecode.frameIndex, index);
      }
    }
  }
  EXPECT_GT(delivered, kChunks);
}

// Sixteen readers at once, each on its own thread, asking for frames at random, forwards, backwards and by index, with
// a limit of ten seconds: each answer comes within it and half a second, and is its own frame or kErrTimeout.
TEST(Limits, SixteenReadersAtOnceKeepEveryRequestToItsLimit) {
  constexpr int kReaders = 16;
  constexpr int kRequests = 8;
  constexpr int kFrames = 100;
  const std::string h264 = "-c:v libx264 -preset ultrafast -threads 1 -g 50";
  const ClipRecipe kinds[] = {
      {.name = "many.mp4", .options = h264, .frames = kFrames, .width = 640, .height = 360, .audioChannels = 2},
      {.name = "many.ts", .options = h264, .frames = kFrames, .width = 640, .height = 360, .audioChannels = 2},
      {.name = "many.mxf",
       .options = "-c:v mpeg2video -g 12 -bf 2",
       .frames = kFrames,
       .width = 640,
       .height = 360,
       .audioChannels = 2},
      {.name = "many.dv", .frames = kFrames, .width = 720, .height = 576, .audioChannels = 2}};
  std::vector<std::string> clips;
  for (const ClipRecipe& kind : kinds) clips.push_back(MakeClip(kind).string());
  constexpr Time kWait = 10 * kSecond;
  std::vector<std::jthread> readers;
  for (int reader = 0; reader < kReaders; ++reader) {
    readers.emplace_back([&, reader] {
      const std::string& clip = clips[reader % clips.size()];
      Host host;
      host.wait = kWait;
      ASSERT_EQ(host.OpenReader(clip), S_OK) << clip;
      Random random(reader + 1);
      int delivered = -1;
      for (int request = 0; request < kRequests; ++request) {
        // By index, the next frame, the one before, by index with "direct"; after a timeout the place is not known.
        const int kind = delivered < 0 ? 0 : static_cast<int>(random() % 4);
        const int index = static_cast<int>(random() % kFrames);
        const int wanted =
            kind == 1 || kind == 2 ? std::clamp(delivered + (kind == 1 ? 1 : -1), 0, kFrames - 1) : index;
        const char* hints[] = {"", "", "reverse=true", "direct=true"};
        const Clock::time_point began = Clock::now();
        const Delivery frame = host.AtIndex(kind == 1 || kind == 2 ? -1 : index, hints[kind]);
        EXPECT_LE(Clock::now() - began, Limit(kWait) + kGrace) << clip << " at " << wanted;
        delivered = -1;
        if (frame.result == kErrTimeout) continue;
        ASSERT_TRUE(Succeeded(frame.result)) << clip << " at " << wanted << ": " << std::hex << frame.result;
        EXPECT_EQ(frame.Number(), wanted) << clip;
        EXPECT_EQ(frame.Record().timecode.frameIndex, wanted) << clip;
        delivered = wanted;
      }
    });
  }
}

// Opens of each kind of file, broken off at random moments by a BreakWait or a Close from another thread while other
// readers keep every core busy: each open ends within half a second of the first break, opened or E_ABORT, and the
// reader opens again.
TEST(Limits, AnOpenThatABreakOrACloseHitsUnderLoadEndsAtOnce) {
  constexpr int kOpens = 48;
  constexpr auto kLatestBreak = 40ms;
  const std::string h264 = "-c:v libx264 -preset ultrafast -threads 1 -g 50";
  const ClipRecipe kinds[] = {
      {.name = "broken_open.mp4", .options = h264, .frames = 100, .width = 1280, .height = 720, .audioChannels = 2},
      {.name = "broken_open.ts", .options = h264, .frames = 100, .width = 1280, .height = 720, .audioChannels = 2},
      {.name = "broken_open.mxf",
       .options = "-c:v mpeg2video -g 12 -bf 2",
       .frames = 100,
       .width = 1280,
       .height = 720,
       .audioChannels = 2},
      {.name = "broken_open.dv", .frames = 100, .width = 720, .height = 576, .audioChannels = 2}};
  std::vector<std::string> clips;
  for (const ClipRecipe& kind : kinds) clips.push_back(MakeClip(kind).string());

  // The load: as many readers as there are cores, up to eight, each playing its clip round and round until the opens
  // are done.
  std::atomic<bool> done = false;
  std::vector<std::jthread> load;
  for (unsigned player = 0; player < std::min(std::thread::hardware_concurrency(), 8U); ++player) {
    load.emplace_back([&, player] {
      Host host;
      host.wait = 10 * kSecond;
      if (host.OpenReader(clips[player % clips.size()]) != S_OK) return;
      while (!done) {
        if (host.Next().result == S_FALSE) host.AtIndex(0);
      }
    });
  }

  Random random(13);
  Host host;
  int broken = 0;
  for (int open = 0; open < kOpens; ++open) {
    const std::string& clip = clips[open % clips.size()];
    const bool byClose = open % 2 == 1;
    const auto breakAfter = std::chrono::microseconds(random() % kLatestBreak.count() * 1000);
    SCOPED_TRACE(clip + (byClose ? ", Close" : ", BreakWait") + " after " + std::to_string(breakAfter.count()) + " us");
    auto opened = std::async(std::launch::async, [&] { return host.OpenReader(clip); });
    if (opened.wait_for(breakAfter) == std::future_status::ready) continue;
    // Again until it ends, for a break that came before the open had begun.
    ++broken;
    const Clock::time_point breaking = Clock::now();
    do {
      byClose ? host.reader->Close() : host.reader->BreakWait();
    } while (opened.wait_for(5ms) == std::future_status::timeout);
    EXPECT_LE(Clock::now() - breaking, kGrace);
    const HRESULT result = opened.get();
    EXPECT_TRUE(result == S_OK || result == E_ABORT) << std::hex << result;
  }
  EXPECT_GT(broken, kOpens / 4) << "the opens ended before the breaks";
  EXPECT_EQ(host.OpenReader(clips[0]), S_OK);
  EXPECT_EQ(host.AtIndex(7).Number(), 7);
  done = true;
}
}  // namespace
}  // namespace drevo::test

#endif
