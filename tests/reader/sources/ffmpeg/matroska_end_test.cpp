// Where a Matroska track's last pictures stop showing, from the file's last bytes.

#include "reader/sources/ffmpeg/matroska_end.h"

#include <gtest/gtest.h>

#include <vector>

namespace drevo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

/// An element with a size of one byte.
Bytes Element(Bytes id, const Bytes& value) {
  id.push_back(static_cast<uint8_t>(0x80 | value.size()));
  return Join({id, value});
}

/// A block of `track` at `relative` to its cluster, with a frame that holds a cluster's ID.
Bytes Block(uint8_t track, int16_t relative) {
  return {static_cast<uint8_t>(0x80 | track),
          static_cast<uint8_t>(relative >> 8),
          static_cast<uint8_t>(relative),
          0x80,
          0x1F,
          0x43,
          0xB6,
          0x75,
          0x81};
}

const Bytes kCluster = {0x1F, 0x43, 0xB6, 0x75};
const Bytes kTimecode = {0xE7};
const Bytes kSimpleBlock = {0xA3};
const Bytes kBlockGroup = {0xA0};
const Bytes kBlock = {0xA1};
const Bytes kBlockDuration = {0x9B};
const Bytes kCues = {0x1C, 0x53, 0xBB, 0x6B};

TEST(MatroskaEnd, TheLatestBlockOfTheTrackInTheLastClusterWithItsDuration) {
  const Bytes earlier = Element(kCluster, Join({Element(kTimecode, {0x00}), Element(kSimpleBlock, Block(1, 900))}));
  // Reordered: the last block is not the last to show; the sound's track and its later block count for nothing.
  const Bytes last =
      Element(kCluster, Join({Element(kTimecode, {0x01, 0x00}), Element(kSimpleBlock, Block(1, 40)),
                              Element(kSimpleBlock, Block(2, 90)), Element(kSimpleBlock, Block(1, 20))}));
  const Bytes grouped =
      Element(kCluster, Join({Element(kTimecode, {0x01, 0x00}),
                              Element(kBlockGroup, Join({Element(kBlock, Block(1, 40)), Element(kBlockDuration, {7})})),
                              Element(kSimpleBlock, Block(1, 20))}));
  const Bytes cues = Element(kCues, {0xBB, 0x80});
  struct Case {
    const char* name;
    Bytes tail;
    std::optional<int64_t> end;
    bool isCut = false;
  };
  const Case cases[] = {
      {"blocks", Join({earlier, last}), 256 + 40 + 10},
      {"with cues after it", Join({earlier, last, cues}), 256 + 40 + 10},
      {"a duration of its own", Join({earlier, grouped}), 256 + 40 + 7},
      // What is cut short is passed over for the cluster before it.
      {"the last cut short", Join({earlier, Bytes(last.begin(), last.end() - 3)}), 900 + 10},
      // In a file that was cut short, the blocks that it holds whole count, and the cluster before where none is.
      {"the last cut short in a cut file", Join({earlier, Bytes(last.begin(), last.end() - 3)}), 256 + 40 + 10, true},
      {"cut short before a block", Join({earlier, Bytes(last.begin(), last.begin() + 9)}), 900 + 10, true},
      {"a block before the cluster's time", Element(kCluster, Element(kSimpleBlock, Block(1, 5))), std::nullopt},
      {"no cluster", cues, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(LastClusterShowingEnd(test.tail, 1, 10, test.isCut), test.end) << test.name;
  }
}

TEST(MatroskaEnd, TheVideoTrackOfItsRank) {
  const Bytes ebml = Element({0x1A, 0x45, 0xDF, 0xA3}, {0x42, 0x86, 0x81, 0x01});
  const auto entry = [](uint8_t number, uint8_t type) {
    return Element({0xAE}, Join({Element({0xD7}, {number}), Element({0x83}, {type})}));
  };
  const Bytes tracks = Element({0x16, 0x54, 0xAE, 0x6B}, Join({entry(1, 2), entry(3, 1), entry(2, 1)}));
  const Bytes info = Element({0x15, 0x49, 0xA9, 0x66}, {0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40});
  // A segment of unknown size, as a muxer that cannot go back writes it.
  const Bytes segment = {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes head = Join({ebml, segment, info, tracks});
  EXPECT_EQ(VideoTrackNumber(head, 0), 3u);
  EXPECT_EQ(VideoTrackNumber(head, 1), 2u);
  EXPECT_EQ(VideoTrackNumber(head, 2), std::nullopt);
  // Tracks behind the first cluster, or cut short.
  EXPECT_EQ(VideoTrackNumber(Join({ebml, segment, Element(kCluster, {}), tracks}), 0), std::nullopt);
  EXPECT_EQ(VideoTrackNumber(Bytes(head.begin(), head.end() - 2), 0), std::nullopt);
}

TEST(MatroskaEnd, TheSegmentEndsWhereItsSizeSays) {
  const Bytes ebml = Element({0x1A, 0x45, 0xDF, 0xA3}, {0x42, 0x86, 0x81, 0x01});
  EXPECT_EQ(SegmentEnd(Join({ebml, {0x18, 0x53, 0x80, 0x67, 0x84, 0x0A, 0x0B}})), ebml.size() + 5 + 4);
  // Of unknown size, as a muxer that cannot go back writes it.
  EXPECT_EQ(SegmentEnd(Join({ebml, {0x18, 0x53, 0x80, 0x67, 0xFF}})), std::nullopt);
  EXPECT_EQ(SegmentEnd(Bytes(ebml.begin(), ebml.end() - 1)), std::nullopt);
}

}  // namespace
}  // namespace drevo
