/*
 * Reads one PAL DV clip through the module's own decoder and then with that switched off, and
 * expects the same numbers, scan and format both times, but another pixel format.
 */
#include <gtest/gtest.h>

#include "support/clip.h"
#include "system/host.h"

namespace drevo::test {
namespace {

TEST(Dv, GoesThroughTheOwnDecoderUnlessThatIsSwitchedOff) {
  const Path clip = MakeClip({.name = "pal.dv", .frames = 6, .width = 720, .height = 576, .audioChannels = 2});
  // FFmpeg's 4:2:0 pictures come out as UYVY.
  for (const auto& [options, fourcc] : {std::pair{"", kFourccYUY2}, {"decoder.kvdv=false", kFourccUYVY}}) {
    Host host;
    ASSERT_EQ(host.OpenReader(clip, options), S_OK);
    EXPECT_EQ(NumbersOf(host.ReadOn()), Range(0, 6));
    // All 6 frames have been read by now, so this is a jump back.
    const Delivery frame = host.AtIndex(3);
    EXPECT_EQ(frame.Number(), 3);
    EXPECT_EQ(frame.Info().videoFormat.fourcc, fourcc);
    EXPECT_EQ(frame.Info().videoFormat.scan, kScanBottomFirst);
    EXPECT_EQ(frame.Info().videoFormat.formatId, eMVF_PAL);
  }
}

}  // namespace
}  // namespace drevo::test
