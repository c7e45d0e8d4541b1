/*
 * Checks how VideoTimeline turns the stamps of successive pictures into places on a frame grid,
 * and how ParseTrackList reads a list of track numbers. A timeline remembers the pictures placed
 * before, so the order of the Place and Restart calls is part of each case. The tests pass made-up
 * stamps and need no clip.
 */
#include "reader/tracks/video_timeline.h"

#include <gtest/gtest.h>

#include "reader/tracks/track_selection.h"

namespace drevo {
namespace {

constexpr Time kMs = kMillisecond;
constexpr FrameGrid kGrid = {40 * kMs, true};

TEST(VideoTimeline, RepairsTheStampsThatFollowAPicture) {
  const struct {
    const char* what;
    Time stamp, duration;
    bool network, searching;
    Placement expected;
  } cases[] = {
      {"rounded", 40 * kMs + 6'000, 39 * kMs + 4'000, false, false, {40 * kMs, 80 * kMs}},
      {"a tick off the grid", 41 * kMs, 39 * kMs, false, false, {41 * kMs, 80 * kMs}},
      {"missing", kNoTime, 0, false, false, {40 * kMs, 80 * kMs}},
      {"one field long", 40 * kMs, 20 * kMs, false, false, {40 * kMs, 80 * kMs}},
      {"after a hole", 200 * kMs, 40 * kMs, false, false, {200 * kMs, 240 * kMs}},
      {"after a hole, from a network", 200 * kMs, 40 * kMs, true, false, {200 * kMs, 240 * kMs, true}},
      {"after a jump, in play", 9000 * kMs, 40 * kMs, false, false, {40 * kMs, 80 * kMs}},
      {"after a jump, searching", 9000 * kMs, 40 * kMs, false, true, {9000 * kMs, 9040 * kMs}},
      {"repeated", 0, 40 * kMs, false, false, {40 * kMs, 80 * kMs}},
  };
  for (const auto& c : cases) {
    VideoTimeline timeline({.grid = kGrid, .tick = kMs, .isNetwork = c.network});
    // The first picture fills 0 to 40 ms, so the next is due at 40. A stamp 0.6 ms off snaps to
    // that, one a whole tick off is kept, and a jump to 9000 ms is believed only while searching.
    timeline.Place(0, 40 * kMs, false);
    EXPECT_EQ(timeline.Place(c.stamp, c.duration, c.searching), c.expected) << c.what;
  }
}

TEST(VideoTimeline, KeepsItsOriginThroughAStampThatWentAstray) {
  VideoTimeline timeline({.grid = kGrid, .sourceDuration = 60 * kSecond, .mayJump = true});
  EXPECT_EQ(timeline.Place(100 * kMs, 0, true).start, 0);
  timeline.Restart(kSecond);
  // A stamp far beyond the 60 s source gets the restart position instead.
  EXPECT_EQ(timeline.Place(300'000 * kSecond, 0, true).start, kSecond);
  EXPECT_EQ(timeline.Place(300'000 * kSecond + 40 * kMs, 0, true).start, 1040 * kMs);
  timeline.Restart(2 * kSecond);
  // The origin is still the first stamp, 100 ms: 1700 - 100 = 1600, even though the restart named
  // 2 s.
  EXPECT_EQ(timeline.Place(1700 * kMs, 0, true).start, 1600 * kMs);
}

TEST(TrackList, TakesOrdinalsBeyondTheCountAsTheLast) {
  const std::pair<std::u16string_view, std::vector<int32_t>> cases[] = {
      {u"", {}}, {u"ALL", {}}, {u"5", {1}}, {u"0, 0, 1, 9", {0, 1}}, {u"-1", {-1}}};
  // With two tracks, 9 becomes 1 and repeats collapse, so "0, 0, 1, 9" gives {0, 1}.
  for (const auto& [text, ordinals] : cases) EXPECT_EQ(ParseTrackList(text, 2).ordinals, ordinals);
}

}  // namespace
}  // namespace drevo
