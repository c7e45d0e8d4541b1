// Which H.264 pictures refer to reference pictures that were lost, told by their frame numbers.

#include "decoders/h264/reference_chain.h"

#include <gtest/gtest.h>

#include <set>

#include "hardware/h264_writer.h"

namespace drevo {
namespace {

using test::WrittenPicture;
using enum h264::Structure;

/// Fields and frames, reference pictures and others, memory management and frame numbers that wrap at 16.
std::vector<WrittenPicture> Script() {
  std::vector<WrittenPicture> script = {
      {'D', kTopField, 0, 0},
      {'P', kBottomField, 0, 1},
      {'P', kFrame, 1, 8},
      {'b', kTopField, 2, 4},
      {'b', kBottomField, 2, 5},
      {'P', kFrame, 2, 12, 2, {}, {4, 2, /**/ 3, 1, 0}},
      {'B', kFrame, 3, 10, 1, {}, {1, 0}},
      {'I', kFrame, 4, 14},
  };
  for (uint32_t frame = 5; frame < 22; ++frame) script.push_back({'P', kFrame, frame, 2 * frame + 6});
  script.push_back({'D', kFrame, 0, 0});
  script.push_back({'P', kFrame, 1, 2});
  return script;
}

struct Case {
  const char* label;
  std::set<size_t> left;     ///< Out of the script.
  std::set<size_t> losses;   ///< Those that follow lost reference pictures.
  std::set<size_t> partial;  ///< Those whose slices are not all there.
  uint32_t firstMbOf6 = 0;
};

TEST(ReferenceChain, TellsThePicturesThatFollowLostReferencePictures) {
  const Case cases[] = {
      {"whole"},
      {"a reference frame, for each picture up to the next reference one", {2}, {3, 4, 5}},
      {"the second field of a pair and a reference frame", {1, 2}, {3, 4, 5}},
      {"pictures that none refers to", {3, 4}, {}},
      {"a reference frame before an intra one, and one where the numbers wrap", {6, 19}, {7, 20}},
      {"one before an IDR picture", {24}, {}},
      {"the top of a picture", {}, {}, {6}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<WrittenPicture> script = Script();
    script[6].firstMb = c.firstMbOf6;
    std::vector<WrittenPicture> kept;
    std::vector<size_t> numbers;
    for (size_t at = 0; at < script.size(); ++at) {
      if (c.left.contains(at)) continue;
      kept.push_back(script[at]);
      numbers.push_back(at);
    }
    const test::Bytes stream = test::WriteH264(kept);
    const std::vector<ByteSpan> units = SplitAtStartCodes(stream);
    ASSERT_EQ(units.size(), kept.size() + 2);

    h264::ReferenceChain chain;
    chain.TakeHeader(ByteSpan(stream).first(units[2].data() - stream.data()));
    std::set<size_t> losses, partial;
    for (size_t at = 0; at < kept.size(); ++at) {
      const h264::ChainLink link = chain.Follow(std::span(units).subspan(at + 2, 1));
      ASSERT_TRUE(link.hasPicture) << numbers[at];
      EXPECT_EQ(link.isReference, std::isupper(kept[at].kind) != 0) << numbers[at];
      EXPECT_EQ(link.refersToOthers, kept[at].kind != 'D' && kept[at].kind != 'I') << numbers[at];
      if (link.followsLoss) losses.insert(numbers[at]);
      if (link.lacksSlices) partial.insert(numbers[at]);
    }
    EXPECT_EQ(losses, c.losses);
    EXPECT_EQ(partial, c.partial);
  }
}

// A slice lost from the middle of a picture is told where the stream cuts its pictures alike, and only there.
TEST(ReferenceChain, TellsAPictureThatLacksASliceOfTheStreamsLayout) {
  using Starts = std::vector<uint32_t>;
  struct Layouts {
    const char* label;
    std::vector<Starts> pictures;
    std::set<size_t> partial;
  };
  const Layouts cases[] = {
      {"alike", {{0, 4, 8, 12}, {0, 4, 8, 12}, {0, 4, 12}, {0, 4, 8, 12}, {0, 4, 8}, {0, 4, 8, 12}}, {2, 4}},
      {"by size", {{0, 4, 8, 12}, {0, 8}, {0, 4}, {0, 4, 8}, {0, 8}, {0}, {0, 12}, {0}}, {}},
      {"alike only later", {{0, 4, 8, 12}, {0, 4, 12}, {0, 8}, {0, 8}, {0}, {0, 4, 8, 12}}, {4}},
  };
  for (const Layouts& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<WrittenPicture> script = {{'D', kFrame, 0, 0}};
    std::vector<size_t> slicesOf = {1};
    for (uint32_t frame = 1; frame <= c.pictures.size(); ++frame) {
      for (const uint32_t start : c.pictures[frame - 1])
        script.push_back({'P', kFrame, frame, 2 * frame, 1, {}, {}, start});
      slicesOf.push_back(c.pictures[frame - 1].size());
    }
    const test::Bytes stream = test::WriteH264(script);
    const std::vector<ByteSpan> units = SplitAtStartCodes(stream);
    h264::ReferenceChain chain;
    std::set<size_t> partial;
    size_t at = 0;
    for (size_t picture = 0; picture < slicesOf.size(); ++picture) {
      const size_t count = slicesOf[picture] + (picture == 0 ? 2 : 0);
      const h264::ChainLink link = chain.Follow(std::span(units).subspan(at, count));
      at += count;
      EXPECT_FALSE(link.followsLoss) << picture;
      if (link.lacksSlices) partial.insert(picture - 1);
    }
    EXPECT_EQ(partial, c.partial);
  }
}

// The count of a recovery point and whether it states a broken link, behind other messages of the same unit, and only
// where a picture states one.
TEST(ReferenceChain, ReadsTheRecoveryPointThatAPictureStates) {
  const test::Bytes stream = test::WriteH264({{'D', kFrame, 0, 0}, {'P', kFrame, 1, 2}, {'P', kFrame, 2, 4}});
  for (const bool brokenLink : {false, true}) {
    std::vector<ByteSpan> units = SplitAtStartCodes(stream);
    // A message of type 1 and three bytes, one of them behind emulation prevention; then recovery_frame_cnt 18,
    // exact_match_flag 1, broken_link_flag and the rest 0.
    const uint8_t messages[] = {
        0x06, 0x01, 0x03, 0x00, 0x00, 0x03, 0x01, 0x06, 0x02, 0x09, uint8_t(brokenLink ? 0xe4 : 0xc4), 0x80};
    units.insert(units.begin() + 3, ByteSpan(messages));
    h264::ReferenceChain chain;
    EXPECT_EQ(chain.Follow(std::span(units).first(3)).recoveryFrames, -1);
    const h264::ChainLink stated = chain.Follow(std::span(units).subspan(3, 2));
    EXPECT_EQ(stated.recoveryFrames, 18);
    EXPECT_EQ(stated.brokenLink, brokenLink);
    EXPECT_EQ(stated.frameNum, 1u);
    EXPECT_EQ(stated.maxFrameNum, 16u);
    const h264::ChainLink after = chain.Follow(std::span(units).subspan(5, 1));
    EXPECT_EQ(after.recoveryFrames, -1);
    EXPECT_FALSE(after.brokenLink);
  }
}

// After a seek, the chain starts again at the picture it lands on.
TEST(ReferenceChain, StartsAgainAtAnyPicture) {
  const test::Bytes stream = test::WriteH264(Script());
  const std::vector<ByteSpan> units = SplitAtStartCodes(stream);
  h264::ReferenceChain chain;
  chain.Follow(std::span(units).first(4));
  chain.Restart();
  EXPECT_FALSE(chain.Follow(std::span(units).subspan(2 + 12, 1)).followsLoss);
  EXPECT_FALSE(chain.Follow(std::span(units).subspan(2 + 13, 1)).followsLoss);
  EXPECT_TRUE(chain.Follow(std::span(units).subspan(2 + 15, 1)).followsLoss);
}

}  // namespace
}  // namespace drevo
