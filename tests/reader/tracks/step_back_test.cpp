#include "reader/tracks/step_back.h"

#include <gtest/gtest.h>

namespace drevo {
namespace {

// A search backwards that does not go further back with each try lands where it landed before, for ever.
TEST(StepBack, EveryTryOfASeekMadeAgainGoesFurtherBackThanTheOneBefore) {
  for (const LateLanding what : {LateLanding::kPicture, LateLanding::kSound}) {
    for (const Time late : {Time{0}, Time{1}, 2 * kSecond}) {
      // A seek made again because it landed too early went forwards: its extra margin is below zero.
      Time extra = -3 * kSecond;
      for (int tries = 0; tries < 6; ++tries) {
        const Time next = SeekAgainMargin(what, extra, late);
        EXPECT_GE(next, std::max<Time>(extra, 0) + late + kSeekAgainBeyond) << tries;
        // A late picture tells nothing of how far the key picture lies: each try goes more than twice as far.
        if (what == LateLanding::kPicture) {
          EXPECT_GT(next, 2 * std::max<Time>(extra, 0)) << tries;
        }
        extra = next;
      }
    }
  }
  // Sound steps back once a request, a picture as often as it lands late.
  EXPECT_TRUE(MaySeekAgainFor(LateLanding::kPicture, true));
  EXPECT_TRUE(MaySeekAgainFor(LateLanding::kSound, false));
  EXPECT_FALSE(MaySeekAgainFor(LateLanding::kSound, true));
}

TEST(StepBack, ReversePlayWidensItsMarginUpToTheMostAndThenItsStep) {
  constexpr double kMost = 0.5;
  double kept = 0;
  std::vector<double> margins;
  for (ReverseMargin::Retry retry = ReverseMargin::AfterLate(kept, kMost); !retry.wider;
       retry = ReverseMargin::AfterLate(kept, kMost)) {
    margins.push_back(retry.margin);
    kept = retry.kept;
  }
  ASSERT_EQ(margins.size(), 3u);
  EXPECT_DOUBLE_EQ(margins[0], 0.3);
  EXPECT_DOUBLE_EQ(margins[1], 0.5);
  EXPECT_DOUBLE_EQ(margins[2], 0.7);
  // Beyond the most, the step goes further at a narrow margin, and what is kept narrows towards the most again.
  const ReverseMargin::Retry wide = ReverseMargin::AfterLate(kept, kMost);
  EXPECT_EQ(wide.margin, ReverseMargin::kWideStep);
  EXPECT_LT(wide.kept, kept);
  // Landing in time narrows it down to the least, and no further.
  EXPECT_LT(ReverseMargin::AfterInTime(0.3, 0.1), 0.3);
  EXPECT_EQ(ReverseMargin::AfterInTime(0.1, 0.1), 0.1);
  // The reader doubles its step back from a first one.
  EXPECT_EQ(StepBackAfter(0, kSecond), kSecond);
  EXPECT_EQ(StepBackAfter(kSecond, kSecond), 2 * kSecond);
}

}  // namespace
}  // namespace drevo
