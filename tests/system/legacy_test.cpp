// The file object opening its own inputs: the older mode.

#include <gtest/gtest.h>

#include "support/clip.h"
#include "support/command.h"
#include "system/host.h"

namespace drevo::test {
namespace {

constexpr int kFrames = 50;

Path SmallClip() {
  return MakeClip({.name = "legacy_small.mov",
                   .options = "-c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le",
                   .frames = kFrames,
                   .width = 64,
                   .height = 48,
                   .audioChannels = 2});
}

class Legacy : public testing::Test {
 protected:
  void Open(const Path& clip, const std::string& options = "") {
    ASSERT_EQ(host.OpenPlayer(clip, "stravex=false " + options), S_OK);
  }
  std::vector<int> Take(size_t count) { return NumbersOf(host.receiver.Take(count)); }

  Host host;
  IDrevo& player = *host.player;
};

TEST_F(Legacy, PlaysEveryFrameAtNormalRate) {
  Open(SmallClip());
  ASSERT_EQ(player.Play(), S_OK);
  EXPECT_EQ(Take(5), Range(0, 5));
}

TEST_F(Legacy, EveryRateDeliversItsFrames) {
  const std::pair<double, std::vector<int>> cases[] = {
      {1, Range(20, 4)}, {2, Range(20, 4)}, {8, Range(20, 4, 8)}, {-1, Range(20, 4, -1)}, {-3, Range(20, 4, -3)}};
  for (const auto& [rate, numbers] : cases) {
    Host each;
    ASSERT_EQ(each.OpenPlayer(SmallClip(), "stravex=false"), S_OK);
    ASSERT_EQ(each.player->SetRate(rate), rate == 1 ? S_FALSE : S_OK);
    ASSERT_EQ(each.player->SetPosition(20 / 25.0, 0), S_OK);
    ASSERT_EQ(each.player->Play(), S_OK);
    EXPECT_EQ(NumbersOf(each.receiver.Take(4)), numbers) << rate << ": " << each.receiver.Log();
  }
}

}  // namespace
}  // namespace drevo::test
