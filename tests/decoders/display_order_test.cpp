#include "decoders/mpeg2/display_order.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/ffmpeg/api.h"

namespace drevo::mpeg2 {
namespace {

constexpr int64_t kFrame = 3600;  // At 25 pictures a second in 90 kHz.

/// A picture's headers as an MPEG-2 stream stores them: a group header first where it begins a group.
std::vector<uint8_t> Picture(uint16_t temporalReference, PictureType type, bool beginsGroup = false) {
  std::vector<uint8_t> bytes;
  if (beginsGroup) bytes = {0, 0, 1, kGroup, 0, 0, 0, 0};
  const auto high = static_cast<uint8_t>(temporalReference >> 2);
  const auto low = static_cast<uint8_t>((temporalReference & 3) << 6 | type << 3);
  bytes.insert(bytes.end(), {0, 0, 1, kPicture, high, low, 0, 0});
  return bytes;
}

void Note(DisplayOrder& order, const std::vector<uint8_t>& picture, int64_t stamp, int64_t decodingStamp) {
  order.Note({picture.data(), picture.size()}, stamp, decodingStamp);
}

// A group's key frame is stored without a stamp before the B picture that shows first; the reference picture that
// follows them lets it out.
TEST(HeldReferenceStart, IsTheStampOfTheNextReferenceUnlessPicturesBetweenWereLost) {
  constexpr int64_t kKeyDecoded = 340200;
  constexpr int64_t kKeyShows = kKeyDecoded + 3 * kFrame;
  struct Case {
    const char* what;
    int64_t letOut;
    std::optional<int64_t> start;
  };
  const Case cases[] = {
      {"the next reference picture", kKeyShows, std::nullopt},
      {"a picture shown for three fields before it", kKeyShows + kFrame, std::nullopt},
      {"the reference picture after the next", kKeyShows + 3 * kFrame, kKeyShows},
      {"a picture far behind a lost stretch", 621000, kKeyShows},
  };
  for (const Case& each : cases) {
    DisplayOrder order;
    Note(order, Picture(2, kIntra, true), AV_NOPTS_VALUE, kKeyDecoded);
    Note(order, Picture(0, kBidirectional), kKeyDecoded + kFrame, kKeyDecoded + kFrame);
    EXPECT_FALSE(order.HeldReferencePlace()) << "the key frame is not let out by a B picture";
    Note(order, Picture(5, kPredicted), AV_NOPTS_VALUE, each.letOut);
    EXPECT_EQ(HeldReferenceStart(each.letOut, order.HeldReferencePlace(), kFrame), each.start) << each.what;
  }
}

// Without a picture of its group whose start is known, nothing tells its place.
TEST(HeldReferenceStart, KeepsTheStampWhereTheGroupTellsNothing) {
  DisplayOrder order;
  Note(order, Picture(2, kIntra, true), AV_NOPTS_VALUE, AV_NOPTS_VALUE);
  Note(order, Picture(5, kPredicted), AV_NOPTS_VALUE, 621000);
  EXPECT_EQ(HeldReferenceStart(621000, order.HeldReferencePlace(), kFrame), std::nullopt);
}

}  // namespace
}  // namespace drevo::mpeg2
