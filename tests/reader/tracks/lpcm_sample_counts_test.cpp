#include "reader/tracks/lpcm_sample_counts.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/clip.h"
#include "support/command.h"
#include "support/scratch.h"

namespace drevo::test {
namespace {

/// Where FFmpeg finds each packet of the sound, and the samples that it decodes before it.
std::vector<std::pair<int64_t, int64_t>> DecodedBefore(const Path& file) {
  std::istringstream lines(Ffprobe(file, "-select_streams a:0 -show_entries frame=pkt_pos,nb_samples"));
  std::vector<std::pair<int64_t, int64_t>> packets;
  int64_t samples = 0;
  for (int64_t position = 0, count = 0; lines >> position >> count; samples += count)
    packets.emplace_back(position, samples);
  return packets;
}

TEST(LpcmSampleCounts, CountTheSamplesThatFFmpegDecodesBeforeEachPacketAlsoBeyondDamage) {
  const Path clip = MakeClip(
      {.name = "lpcm.vob", .options = "-c:v mpeg2video -c:a pcm_dvd -f vob", .frames = 50, .audioChannels = 2});
  // Bytes cut out of the middle of the file leave a packet that runs into the next pack.
  const ScratchDir folder;
  Bytes bytes = ReadBytes(clip);
  bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(bytes.size() / 2),
              bytes.begin() + static_cast<ptrdiff_t>(bytes.size() / 2 + 1000));
  const Path damaged = folder.Write("damaged.vob", bytes);

  const CEvent abort{CEvent::kManualReset};
  for (const Path& file : {clip, damaged}) {
    SCOPED_TRACE(file);
    const std::vector<std::pair<int64_t, int64_t>> expected = DecodedBefore(file);
    ASSERT_GT(expected.size(), 100u);
    const int bits = std::stoi(Ffprobe(file, "-select_streams a:0 -show_entries stream=bits_per_raw_sample"));
    std::optional<LpcmSampleCounts> counts = LpcmSampleCounts::Open(file.u16string(), 0xA0, 2, bits);
    ASSERT_TRUE(counts);
    // Asked in any order: the walk goes on from where it stopped.
    for (const size_t at : {expected.size() / 3, size_t{0}, expected.size() - 1, expected.size() / 2, size_t{1}}) {
      const std::optional<LpcmSampleCounts::Place> place = counts->At(expected[at].first, abort);
      ASSERT_TRUE(place) << "packet " << at;
      EXPECT_EQ(place->samples, expected[at].second) << "packet " << at;
    }
    EXPECT_FALSE(counts->At(expected[1].first + 1, abort));
    EXPECT_FALSE(counts->At(int64_t{1} << 40, abort));
  }
}

}  // namespace
}  // namespace drevo::test
