#include "decoders/ffmpeg/wanted_pictures.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace drevo {
namespace {

constexpr Time kFrame = 400'000;

/// The starts, in frames, of the pictures that `wanted` leaves out of `decoded`, given in that order.
std::vector<int> LeftOut(WantedPictures& wanted, const std::vector<int>& decoded) {
  std::vector<int> left;
  for (const int picture : decoded) {
    if (wanted.IsUnwanted(picture * kFrame)) left.push_back(picture);
  }
  return left;
}

// Groups that show as I b B b P ... and are decoded as I P B b b: each B picture refers to the P picture before it in
// the decoding, so that it shows between two decoded pictures only once that P picture has gone in.
const std::vector<int> kDecodingOrder = {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11};

TEST(WantedPictures, OnlyPicturesOverByTheirOwnTimeAreLeftOut) {
  struct Case {
    const char* what;
    WantedPictures wanted;
    std::vector<int> left;
  };
  const auto at = [](int frame) {
    WantedPictures wanted;
    wanted.WantFrom(frame * kFrame);
    return wanted;
  };
  const auto steps = [](Time first, int step, Time slack = 0) {
    WantedPictures wanted;
    wanted.WantAtSteps({first, step * kFrame, slack});
    return wanted;
  };
  const Case cases[] = {
      {"all", {}, {}},
      // The P picture at 8 starts by the position, and what shows before it is over.
      {"at 9", at(9), {2, 1, 3, 6, 5, 7}},
      // The picture at 9 is decoded after the one at 10, which starts by the position; 12 and 11 start after it.
      {"at 10", at(10), {2, 1, 3, 6, 5, 7, 9}},
      // Play at 5 shows 0, 5 and 10: 5 is decoded after 8, and is wanted for all that.
      {"every 5", steps(0, 5), {2, 1, 3, 6, 7, 9, 11}},
      {"every 3", steps(0, 3), {1, 5, 7, 10, 11}},
      // Times that lie a unit before the pictures, as a rate of no whole number of units puts them: without the slack
      // the picture at 5 would be taken for one that shows after the first time, and left out.
      {"every 5, a unit early", steps(5 * kFrame - 1, 5, 1), {2, 1, 3, 6, 7, 9, 11}},
      // A picture is left out only once one decoded before it ends it: 2 goes in before 3.
      {"every 2 from 1", steps(kFrame, 2), {}},
  };
  for (const Case& each : cases) {
    WantedPictures wanted = each.wanted;
    EXPECT_EQ(LeftOut(wanted, kDecodingOrder), each.left) << each.what;
  }
}

TEST(WantedPictures, AGridMovedOnKeepsWhatTheDecodingHasToldAndAPositionEndsWhereItIsReached) {
  // Moved on to 5 by a unit, as play at a rate asks for each frame by its slot; 6 and 7 are over by 8, decoded first.
  WantedPictures moved;
  moved.WantAtSteps({0, 5 * kFrame, 10});
  EXPECT_EQ(LeftOut(moved, {0, 4, 2, 1, 3, 8}), std::vector<int>({2, 1, 3}));
  moved.WantAtSteps({5 * kFrame + 1, 5 * kFrame, 10});
  EXPECT_EQ(LeftOut(moved, {6, 5, 7}), std::vector<int>({6, 7}));

  // Pictures that come out past a position want every picture after them.
  WantedPictures position;
  position.WantFrom(9 * kFrame);
  EXPECT_EQ(LeftOut(position, {0, 4, 2}), std::vector<int>({2}));
  position.CameOut(8 * kFrame, kFrame);
  EXPECT_FALSE(position.WantsAll());
  position.CameOut(9 * kFrame, kFrame);
  EXPECT_TRUE(position.WantsAll());

  // A decoder that starts afresh keeps its grid, but not what the pictures before told.
  WantedPictures afresh;
  afresh.WantAtSteps({0, 5 * kFrame, 0});
  EXPECT_EQ(LeftOut(afresh, {0, 4}), std::vector<int>());
  afresh.ForgetDecoded();
  EXPECT_EQ(LeftOut(afresh, {2, 4, 3}), std::vector<int>({3}));
}

// Groups that show as I B B P and are decoded as I P B B, as MPEG-2 stores them: the B picture before the one asked for
// is over by the position only as the packet after it tells, since every picture decoded before it either starts
// earlier or after the position.
TEST(WantedPictures, ThePacketThatFollowsTellsOfAPictureOverBeforeAnyLaterIsDecoded) {
  const std::vector<int> decoding = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
  struct Case {
    int position;
    std::vector<int> left;
    std::vector<int> leftForetold;
  };
  const Case cases[] = {
      // The key picture is over as well, once the P picture after it is foretold; that others refer to it is for the
      // decoder to see.
      {5, {1, 2}, {0, 1, 2, 4}},
      {8, {1, 2, 4, 5}, {0, 1, 2, 4, 5, 7}},
      // The picture asked for is told of next, and a P picture after the position tells nothing.
      {4, {1, 2}, {0, 1, 2}},
      {7, {1, 2, 4, 5}, {0, 1, 2, 4, 5}},
  };
  for (const Case& each : cases) {
    WantedPictures told;
    told.WantFrom(each.position * kFrame);
    EXPECT_EQ(LeftOut(told, decoding), each.left) << "at " << each.position;

    WantedPictures foretold;
    foretold.WantFrom(each.position * kFrame);
    std::vector<int> left;
    for (size_t i = 0; i < decoding.size(); ++i) {
      if (i + 1 < decoding.size()) foretold.Foretell(decoding[i + 1] * kFrame);
      if (foretold.IsUnwanted(decoding[i] * kFrame)) left.push_back(decoding[i]);
    }
    EXPECT_EQ(left, each.leftForetold) << "at " << each.position << ", foretold";
  }
}

// A picture decoded before one left out ends where that one would have started; the pictures left out stay told until
// the decoder starts afresh, also where every picture is wanted again, as their neighbours may still be under way.
TEST(WantedPictures, APictureEndsWhereTheFirstOneLeftOutAfterItStarts) {
  WantedPictures wanted;
  wanted.WantAtSteps({0, 5 * kFrame, 0});
  ASSERT_EQ(LeftOut(wanted, kDecodingOrder), std::vector<int>({2, 1, 3, 6, 7, 9, 11}));
  const std::pair<int, std::optional<int>> ends[] = {{0, 1}, {4, 6}, {5, 6}, {8, 9}, {10, 11}, {12, std::nullopt}};
  for (const auto& [start, end] : ends) {
    const std::optional<Time> leftOut = wanted.LeftOutAfter(start * kFrame);
    EXPECT_EQ(leftOut, end ? std::optional(*end * kFrame) : std::nullopt) << start;
  }
  wanted.WantAll();
  EXPECT_EQ(wanted.LeftOutAfter(4 * kFrame), 6 * kFrame);
  wanted.ForgetDecoded();
  EXPECT_EQ(wanted.LeftOutAfter(0), std::nullopt);
}

}  // namespace
}  // namespace drevo
