// Everything at once from several threads, on sound and on damaged files. It earns its keep under the sanitizers.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "support/clip.h"
#include "support/mutation.h"
#include "system/host.h"
#include "system/loaded_module.h"

namespace drevo::test {
namespace {

// Several threads make random calls on one Host, sharing its reader, player and packer, and a
// separate test sets a thread that breaks waits against requests made in order. SoundClips makes
// the sources, and Storm has each thread draw its calls through CallAnything. Once the threads
// have joined and the Host is gone, Storm expects the module to report that it can unload. With
// sound clips a delivered frame must also carry the number asked for.
constexpr int kFrames = 40;
constexpr int kThreads = 4;

using Random = std::minstd_rand;

std::vector<Path> SoundClips() {
  return {
      MakeClip({.name = "h264.mp4",
                .options = "-c:v libx264 -g 10 -movflags faststart",
                .frames = kFrames,
                .audioChannels = 2,
                .audioTracks = 2}),
      MakeClip({.name = "mpeg2.ts", .options = "-c:v mpeg2video -g 12 -bf 2", .frames = kFrames, .audioChannels = 2}),
      MakeClip({.name = "mjpeg.avi", .options = "-c:v mjpeg -c:a pcm_s16le", .frames = kFrames, .audioChannels = 2})};
}

/// One call, chosen at random. With `exact`, a frame that comes must be the right one.
void CallAnything(Host& host, const std::vector<Path>& clips, bool exact, Random& random) {
  // Works on vectors and plain arrays alike, but the choices must not be empty, as the remainder
  // is taken by their size.
  const auto pick = [&](const auto& choices) { return choices[random() % std::size(choices)]; };
  const std::string hints[] = {"", "reverse=true", "direct=true"};
  const std::string options[] = {"audio_track", "video_track", "time_offset.audio", "audio_gain", "forward.direct"};
  const double rates[] = {1, -1, 8, -3};
  const int index = random() % kFrames;
  // Starts as failed, so that calls which assign no frame skip the check at the end.
  Delivery frame{E_FAIL};
  // Cases 0 to 14 take one value each and 15 to 19 fall to the default, so about a quarter of the
  // calls ask by index.
  switch (random() % 20) {
    case 0: host.OpenReader(pick(clips)); break;
    case 1: host.reader->Close(), host.OpenReader(pick(clips)); break;
    case 2: host.reader->BreakWait(); break;
    case 3: host.Set(pick(options), "0"); break;
    case 4: host.playerProps->SetValue(Wide(pick(options)).c_str(), u"0"); break;
    case 5: host.Duration(), host.Get(""); break;
    case 6: host.packer->Close(), host.OpenPlayer(pick(clips)), host.player->Play(); break;
    case 7: host.player->Play(); break;
    case 8: host.player->Stop(); break;
    case 9: host.player->SetRate(pick(rates)); break;
    case 10: host.player->SetPosition(index / 25.0, 0); break;
    // Index 10 asks for 0.4 s, which must give picture 10.
    case 11: frame = host.Still(index / 25.0); break;
    case 12: frame = host.AtIndexAs({.video = {.fourcc = kFourccRGB32}, .audio = {1, 44100, 16}}, index); break;
    case 13:
    case 14: host.Next(pick(hints)); break;
    default: frame = host.AtIndex(index, pick(hints));
  }
  // A failure is accepted, since another thread may close or reopen the source at any moment.
  if (exact && Succeeded(frame.result)) {
    EXPECT_EQ(frame.Number(), index);
  }
}

void Storm(const std::vector<Path>& clips, bool exact) {
  {
    Host host;
    host.wait = 2 * kSecond;
    host.receiver.Discard();
    // Declared after the host, so the threads join before it is destroyed.
    std::vector<std::jthread> threads;
    for (int seed = 1; seed <= kThreads; ++seed) {
      // Each thread owns its generator, so its draws repeat from run to run while the interleaving
      // varies.
      threads.emplace_back([&, random = Random(seed)]() mutable {
        for (int call = 0; call < 150; ++call) CallAnything(host, clips, exact, random);
      });
    }
  }
  EXPECT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
}

TEST(Stress, AnyCallFromAnyThread) { Storm(SoundClips(), true); }

// A wait broken off while its frame is made, after a jump that leaves the decoding to the request: the requests that
// follow, in order and again, get their own frames or none.
TEST(Stress, ABrokenWaitNeverGivesAnotherFrame) {
  for (const Path& clip : SoundClips()) {
    SCOPED_TRACE(clip);
    Host host;
    ASSERT_EQ(host.OpenReader(clip), S_OK);
    std::atomic<bool> done = false;
    const std::jthread breaker([&, random = Random(7)]() mutable {
      while (!done) {
        host.reader->BreakWait();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
      }
    });
    Random random(3);
    for (int round = 0; round < 200; ++round) {
      // At most 37, so that jump + 2 stays within the 40 pictures.
      const int jump = random() % (kFrames - 2);
      for (const int index : {jump, jump + 1, jump + 1, jump + 2}) {
        const Delivery frame = host.AtIndex(index);
        if (Succeeded(frame.result)) {
          EXPECT_EQ(frame.Number(), index);
        }
      }
    }
    // The breaker's destructor joins, and would wait forever if this were not set first.
    done = true;
  }
}

TEST(Stress, TheSameOnDamagedFiles) {
  const ScratchDir folder;
  std::vector<Path> damaged;
  for (const Path& clip : SoundClips()) {
    const Bytes whole = ReadBytes(clip);
    const auto keep = [&](std::span<const uint8_t> bytes) {
      // The count so far names the file, as in 0.mp4, and the extension stays that of the source.
      damaged.push_back(folder.Write(std::to_string(damaged.size()) + clip.extension().string(), bytes));
    };
    keep(std::span(whole).first(whole.size() / 2));
    ForEachMutation(whole, keep, {.count = 8});
  }
  Storm(damaged, false);
}

}  // namespace
}  // namespace drevo::test
