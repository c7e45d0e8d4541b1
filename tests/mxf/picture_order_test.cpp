// The order of MPEG-2 pictures as their own headers tell it, for essence without an index.

#include "mxf/file/picture_order.h"
#include "mxf_fixture.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

using mxf::IndexEntry;

constexpr uint8_t I = mpeg2::kIntra;
constexpr uint8_t P = mpeg2::kPredicted;
constexpr uint8_t B = mpeg2::kBidirectional;

TEST(MxfPictureOrder, ReadsOnlyTheHeadersOfMpeg2Pictures) {
  // A sequence header without matrices, a closed group, and an I picture that shows third.
  const std::optional<mpeg2::PictureOrder> order =
      mxf::ReadPictureOrder(FromHex("000001b3 14008023 ffffe018 000001b8 00080040 00000100 0088ffff f800 000001 01"));
  ASSERT_TRUE(order);
  EXPECT_EQ(order->type, I);
  EXPECT_EQ(order->temporalReference, 2);
  EXPECT_TRUE(order->beginsGroup && order->closedGroup);

  const std::pair<const char*, const char*> others[] = {
      {"H.264", "00000001 09f0 00000001 67640028"},
      {"MPEG-4 visual", "000001b0 f5 000001b5 09 00000100"},
      {"bytes before the headers", "ff 00000100 0088"},
      {"no picture type", "00000100 0000ffff"},
  };
  for (const auto& [what, bytes] : others) EXPECT_FALSE(mxf::ReadPictureOrder(FromHex(bytes))) << what;
}

struct Picture {
  uint8_t type;
  uint16_t temporalReference;
  bool beginsGroup = false;
  bool closedGroup = false;
};

std::optional<std::vector<IndexEntry>> Order(std::initializer_list<Picture> pictures,
                                             std::optional<int64_t> keyBefore = std::nullopt) {
  std::vector<mpeg2::PictureOrder> orders;
  for (const Picture& each : pictures) {
    orders.push_back({.beginsGroup = each.beginsGroup,
                      .temporalReference = each.temporalReference,
                      .type = each.type,
                      .closedGroup = each.closedGroup});
  }
  return mxf::OrderPictures(orders, keyBefore);
}

std::vector<int> KeyFrameOffsets(const std::vector<IndexEntry>& entries) {
  std::vector<int> offsets;
  for (const IndexEntry& entry : entries) offsets.push_back(entry.keyFrameOffset);
  return offsets;
}

std::vector<int> TemporalOffsets(const std::vector<IndexEntry>& entries) {
  std::vector<int> offsets;
  for (const IndexEntry& entry : entries) offsets.push_back(entry.temporalOffset);
  return offsets;
}

TEST(MxfPictureOrder, TellsWhereDecodingStartsAndWhereEachPictureShows) {
  // An open group after another: its first B pictures show before its key frame and need the group before it, whose
  // key frame lies six pictures before.
  const auto open = Order({{I, 2, true}, {B, 0}, {B, 1}, {P, 5}, {B, 3}, {B, 4}}, -6);
  ASSERT_TRUE(open);
  EXPECT_EQ(KeyFrameOffsets(*open), (std::vector{0, -7, -8, -3, -4, -5}));
  EXPECT_EQ(TemporalOffsets(*open), (std::vector{1, 1, -2, 1, 1, -2}));
  EXPECT_FALSE(open->at(0).IsPredicted());
  EXPECT_TRUE(open->at(1).IsBidirectional());
  // With nothing before it, those pictures cannot be decoded from anywhere.
  EXPECT_FALSE(Order({{I, 2, true}, {B, 0}, {B, 1}, {P, 5}, {B, 3}, {B, 4}}));

  // The same pictures in a closed group need nothing before it.
  const auto closed = Order({{I, 2, true, true}, {B, 0}, {B, 1}, {P, 5}, {B, 3}, {B, 4}});
  ASSERT_TRUE(closed);
  EXPECT_EQ(KeyFrameOffsets(*closed), (std::vector{0, -1, -2, -3, -4, -5}));

  // A group that the end of a file cut short keeps the places of the pictures it lost: the B picture that shows
  // third went, and the P picture that shows seventh lies beyond the entries.
  const auto cut = Order({{I, 0, true}, {P, 3}, {B, 1}, {P, 6}, {B, 4}});
  ASSERT_TRUE(cut);
  EXPECT_EQ(TemporalOffsets(*cut), (std::vector{0, 1, 3, -2, 0}));

  // Two pictures at one place in their group contradict each other.
  EXPECT_FALSE(Order({{I, 0, true}, {P, 2}, {B, 2}}));
  // A first picture that needs one before it.
  EXPECT_FALSE(Order({{P, 0, true}, {P, 1}}));
}

}  // namespace
}  // namespace drevo::test
