#include "reader/tracks/sound_reach.h"

#include <gtest/gtest.h>

#include <vector>

namespace drevo {
namespace {

constexpr Time kKey = 40 * kSecond / 25;
constexpr Time kLeadIn = 500'000;

// A seek reaches back for the sound only where a stream's first packet begins after what the frame that it gives
// first needs, and then for the longest lead-in of all; a stream that starts at its very first packet lacks nothing.
TEST(SoundReach, ReachesBackOnlyForSoundThatBeginsTooLateForTheFirstFrame) {
  struct Case {
    const char* what;
    Time target;
    Time firstFrame;
    std::vector<SoundAfterSeek> sounds;
    std::optional<Time> reach;
  };
  const Case cases[] = {
      {"the sound begins at the key picture", kKey, kKey, {{kKey, kLeadIn}}, kKey - kLeadIn - kSoundReachRounding},
      {"a frame after the key picture",
       kKey + 4 * kSecond / 25,
       kKey + 4 * kSecond / 25,
       {{kKey, kLeadIn}},
       std::nullopt},
      {"a first frame before the key picture counts from it",
       kKey,
       kKey - kSecond,
       {{kKey, kLeadIn}},
       kKey - kLeadIn - kSoundReachRounding},
      {"the sound begins in time", kKey, kKey, {{kKey - kLeadIn, kLeadIn}}, std::nullopt},
      {"at the stream's first packet", kKey, kKey, {{std::nullopt, kLeadIn}}, std::nullopt},
      {"one stream late, for the longest lead-in",
       kKey,
       kKey,
       {{kKey - kSecond, 2 * kLeadIn}, {kKey, kLeadIn}},
       kKey - 2 * kLeadIn - kSoundReachRounding},
      {"a key picture after the target steps back by itself", kKey - 1, kKey - 1, {{kKey, kLeadIn}}, std::nullopt},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(SoundReach(kKey, each.target, each.firstFrame, each.sounds), each.reach) << each.what;
  }
}

}  // namespace
}  // namespace drevo
