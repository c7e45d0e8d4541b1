#include "decoders/ffmpeg/unstamped_reference.h"

#include <gtest/gtest.h>

#include <vector>

namespace drevo {
namespace {

constexpr AVRational k90kHz{1, 90'000};
constexpr int64_t kFrame = 3600;        // At 25 pictures a second in 90 kHz,
constexpr Time kFrameLength = 400'000;  // which is 40 ms.
constexpr int64_t kKeyShows = 90'000;

std::vector<uint8_t> Picture(uint16_t temporalReference, mpeg2::PictureType type, bool beginsGroup = false) {
  std::vector<uint8_t> bytes;
  if (beginsGroup) bytes = {0, 0, 1, mpeg2::kGroup, 0, 0, 0, 0};
  const auto high = static_cast<uint8_t>(temporalReference >> 2);
  const auto low = static_cast<uint8_t>((temporalReference & 3) << 6 | type << 3);
  bytes.insert(bytes.end(), {0, 0, 1, mpeg2::kPicture, high, low, 0, 0});
  return bytes;
}

AVFrame Out(AVPictureType type, int64_t stamp, int64_t decodingStamp) {
  AVFrame frame{};
  frame.pict_type = type;
  frame.pts = stamp;
  frame.pkt_dts = decodingStamp;
  return frame;
}

// A group whose key picture shows first, then a P picture stored without a stamp whose two B pictures were cut off
// with the end of the file: the drain gives it out, and its temporal reference puts it three pictures on.
TEST(UnstampedReference, ADrainedReferencePictureShowsWhereItsGroupPutsItUnlessItFollowsTheOneBefore) {
  struct Case {
    const char* what;
    AVFrame picture;
    bool draining;
    int64_t lastStart;
    std::optional<int64_t> start;
  };
  const Case cases[] = {
      {"drained after its key picture", Out(AV_PICTURE_TYPE_P, AV_NOPTS_VALUE, AV_NOPTS_VALUE), true, kKeyShows,
       kKeyShows + 3 * kFrame},
      {"drained with nothing out before it", Out(AV_PICTURE_TYPE_P, AV_NOPTS_VALUE, AV_NOPTS_VALUE), true,
       AV_NOPTS_VALUE, kKeyShows + 3 * kFrame},
      {"drained behind the B pictures, within a picture and a half",
       Out(AV_PICTURE_TYPE_P, AV_NOPTS_VALUE, AV_NOPTS_VALUE), true, kKeyShows + 2 * kFrame, std::nullopt},
      {"out of a decoder that does not drain", Out(AV_PICTURE_TYPE_P, AV_NOPTS_VALUE, AV_NOPTS_VALUE), false, kKeyShows,
       std::nullopt},
      {"with a stamp of its own", Out(AV_PICTURE_TYPE_P, kKeyShows + kFrame, AV_NOPTS_VALUE), true, kKeyShows,
       std::nullopt},
      {"a B picture", Out(AV_PICTURE_TYPE_B, AV_NOPTS_VALUE, AV_NOPTS_VALUE), true, kKeyShows, std::nullopt},
  };
  for (const Case& each : cases) {
    UnstampedReference references;
    const std::vector<uint8_t> key = Picture(0, mpeg2::kIntra, true);
    const std::vector<uint8_t> predicted = Picture(3, mpeg2::kPredicted);
    references.Note(AV_CODEC_ID_MPEG2VIDEO, {}, key, kKeyShows, kKeyShows - kFrame);
    references.Note(AV_CODEC_ID_MPEG2VIDEO, {}, predicted, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
    EXPECT_EQ(references.StartOf(each.picture, each.draining, k90kHz, kFrameLength, each.lastStart), each.start)
        << each.what;
  }
}

// One that the next reference picture let out takes that one's decoding stamp, unless pictures were lost between.
TEST(UnstampedReference, AHeldReferencePictureKeepsTheStampOfThePacketThatLetItOutUnlessPicturesWereLost) {
  for (const auto& [letOut, start] : {std::pair<int64_t, std::optional<int64_t>>{kKeyShows + 3 * kFrame, std::nullopt},
                                      {kKeyShows + 40 * kFrame, kKeyShows + 3 * kFrame}}) {
    UnstampedReference references;
    const std::vector<uint8_t> key = Picture(0, mpeg2::kIntra, true);
    const std::vector<uint8_t> predicted = Picture(3, mpeg2::kPredicted);
    const std::vector<uint8_t> next = Picture(6, mpeg2::kPredicted);
    references.Note(AV_CODEC_ID_MPEG2VIDEO, {}, key, kKeyShows, kKeyShows - kFrame);
    references.Note(AV_CODEC_ID_MPEG2VIDEO, {}, predicted, AV_NOPTS_VALUE, kKeyShows);
    references.Note(AV_CODEC_ID_MPEG2VIDEO, {}, next, AV_NOPTS_VALUE, letOut);
    EXPECT_EQ(
        references.StartOf(Out(AV_PICTURE_TYPE_P, AV_NOPTS_VALUE, letOut), false, k90kHz, kFrameLength, kKeyShows),
        start)
        << letOut;
  }
}

}  // namespace
}  // namespace drevo
