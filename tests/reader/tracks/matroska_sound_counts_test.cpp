#include "reader/tracks/matroska_sound_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/clip.h"
#include "support/command.h"

namespace drevo::test {
namespace {

/// A packet of the sound as FFmpeg decodes it from the start: where its block starts, which of the block's packets it
/// is, and the samples decoded before it.
struct Decoded {
  int64_t position = 0;
  int lace = 0;
  int64_t samplesBefore = 0;
};

std::vector<Decoded> DecodedBefore(const Path& file) {
  std::istringstream lines(Ffprobe(file, "-select_streams a:0 -show_entries frame=pkt_pos,nb_samples"));
  std::vector<Decoded> packets;
  int64_t samples = 0;
  for (int64_t position = 0, count = 0; lines >> position >> count; samples += count) {
    const bool sameBlock = !packets.empty() && packets.back().position == position;
    packets.push_back({position, sameBlock ? packets.back().lace + 1 : 0, samples});
  }
  return packets;
}

TEST(MatroskaSoundCounts, CountTheSamplesThatFFmpegDecodesBeforeEachOpusPacketAcrossJoins) {
  // Two files joined by mkvmerge, the second of shorter packets: the first part's last block is cut short by the
  // discard padding of its block group, and the packets of sound alone are laced.
  const Path joined = MakeWithCommand(
      "joined_opus.mka",
      "ffmpeg -v error -nostdin -f lavfi -i anoisesrc=c=pink:r=48000:d=0.7 -c:a libopus a.mka &&"
      " ffmpeg -v error -nostdin -f lavfi -i anoisesrc=c=pink:r=48000:d=0.9 -c:a libopus -frame_duration 10 b.mka &&"
      " mkvmerge -q -o joined_opus.mka a.mka + b.mka");
  const std::vector<Decoded> expected = DecodedBefore(joined);
  ASSERT_GT(expected.size(), 100u);
  ASSERT_TRUE(std::ranges::any_of(expected, [](const Decoded& packet) { return packet.lace > 0; }));
  constexpr int kPreSkip = 312;
  std::optional<MatroskaSoundCounts> counts =
      MatroskaSoundCounts::Open(joined.u16string(), expected.front().position, kPreSkip);
  ASSERT_TRUE(counts);
  const CEvent abort{CEvent::kManualReset};
  // Asked in any order: the walk goes on from where it stopped.
  for (const size_t at : {expected.size() / 2, size_t{0}, expected.size() - 1, expected.size() / 3}) {
    EXPECT_EQ(counts->SamplesBefore(expected[at].position, expected[at].lace, abort), expected[at].samplesBefore)
        << "packet " << at;
  }
  for (size_t at = 0; at < expected.size(); ++at) {
    ASSERT_EQ(counts->SamplesBefore(expected[at].position, expected[at].lace, abort), expected[at].samplesBefore)
        << "packet " << at;
  }
  EXPECT_EQ(counts->SamplesBefore(expected[1].position + 1, 0, abort), std::nullopt);
  EXPECT_EQ(counts->SamplesBefore(expected.back().position, 99, abort), std::nullopt);
  EXPECT_EQ(counts->SamplesBefore(int64_t{1} << 40, 0, abort), std::nullopt);
}

TEST(MatroskaSoundCounts, TellTheSamplesOfOpusPackets) {
  struct Case {
    std::vector<uint8_t> packet;
    std::optional<int> samples;
  };
  const Case cases[] = {
      {{0x00}, 480},             // SILK, 10 ms, one frame
      {{0x18}, 2880},            // SILK, 60 ms, one frame
      {{0x79}, 1920},            // hybrid, 20 ms, two frames of the same size
      {{0x82}, 240},             // CELT, 2.5 ms, two frames of two sizes
      {{0xFC}, 960},             // CELT, 20 ms, one frame
      {{0xFB, 0x03}, 2880},      // CELT, 20 ms, three frames told by the count
      {{0x83, 0x30}, 48 * 120},  // CELT, 2.5 ms, 48 frames
      {{0xFB}, std::nullopt},    // the count is missing
      {{}, std::nullopt},
  };
  for (const Case& each : cases) EXPECT_EQ(OpusPacketSamples(each.packet), each.samples) << int(each.packet.size());
}

}  // namespace
}  // namespace drevo::test
