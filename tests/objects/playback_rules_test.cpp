/*
 * Runs a table of playback rates and step options through ChooseStep and compares the frame count
 * and the hint text of the step that comes back.
 */
#include "objects/file/playback_rules.h"

#include <gtest/gtest.h>

namespace drevo {
namespace {

// With default options the edges are 4, still one frame without hints, against 4.5, which takes 5
// with direct=true; and -2, reverse alone, against -2.5, which takes 3.
TEST(PlaybackRules, TheRateDecidesTheStepAndWhetherToDecodeAhead) {
  const struct {
    double rate;
    StepOptions options;
    double frames;
    std::u16string hints;
  } cases[] = {
      {0, {.forwardDirect = true}, 1, u""},
      {4, {}, 1, u""},
      {4.5, {}, 5, u"direct=true "},
      {0.5, {.maxForwardRate = 0}, 1, u""},
      {1, {.forwardDirect = true}, 1, u"direct=true "},
      {-0.5, {.maxReverseRate = 0, .forwardDirect = true}, 1, u"reverse=true "},
      {-2, {}, 2, u"reverse=true "},
      {-3, {}, 3, u"reverse=true direct=true "},
      {-2.5, {}, 3, u"reverse=true direct=true "},
      {-1, {.reverseDirect = true}, 1, u"reverse=true direct=true "},
  };
  for (const auto& [rate, options, frames, hints] : cases) {
    const PlaybackStep step = ChooseStep(rate, options);
    EXPECT_EQ(std::pair(step.frames, step.Hints()), std::pair(frames, hints)) << rate;
  }
}

}  // namespace
}  // namespace drevo
