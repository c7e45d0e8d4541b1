#include "reader/tracks/matroska_sound_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "media/ffmpeg/api.h"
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

/// How the counts read the first sound track of `file`, as FFmpeg's demuxer describes it.
std::optional<MatroskaSoundCounts::Coding> CodingOfFile(const Path& file) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, file.string().c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::optional<MatroskaSoundCounts::Coding> coding;
  if (avformat_find_stream_info(context, nullptr) >= 0) {
    const int sound = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (sound >= 0) coding = MatroskaSoundCounts::CodingOf(*context->streams[sound]->codecpar);
  }
  avformat_close_input(&context);
  return coding;
}

std::optional<int64_t> SamplesBefore(MatroskaSoundCounts& counts, int64_t position, int lace, const CEvent& abort) {
  const std::optional<MatroskaSoundCounts::Count> count = counts.CountBefore(position, lace, abort);
  return count ? std::optional(count->samples) : std::nullopt;
}

TEST(MatroskaSoundCounts, CountTheSamplesThatFFmpegDecodesBeforeEachOpusPacketAcrossJoins) {
  // Two files joined by mkvmerge, the second of shorter packets: the first part's last block is cut short by the
  // discard padding of its block group, and the packets of sound alone are laced.
  const Path joined =
      MakeWithCommand("joined_opus.mka",
                      "ffmpeg -v error -nostdin -f lavfi -i anoisesrc=c=pink:r=48000:d=0.7:seed=1 -c:a libopus a.mka &&"
                      " ffmpeg -v error -nostdin -f lavfi -i anoisesrc=c=pink:r=48000:d=0.9:seed=2 -c:a libopus "
                      "-frame_duration 10 b.mka &&"
                      " mkvmerge -q -o joined_opus.mka a.mka + b.mka");
  const std::vector<Decoded> expected = DecodedBefore(joined);
  ASSERT_GT(expected.size(), 100u);
  ASSERT_TRUE(std::ranges::any_of(expected, [](const Decoded& packet) { return packet.lace > 0; }));
  constexpr int kPreSkip = 312;
  std::optional<MatroskaSoundCounts> counts =
      MatroskaSoundCounts::Open(joined.u16string(), expected.front().position, kPreSkip, {});
  ASSERT_TRUE(counts);
  const CEvent abort{CEvent::kManualReset};
  // Asked in any order: the walk goes on from where it stopped.
  for (const size_t at : {expected.size() / 2, size_t{0}, expected.size() - 1, expected.size() / 3}) {
    EXPECT_EQ(SamplesBefore(*counts, expected[at].position, expected[at].lace, abort), expected[at].samplesBefore)
        << "packet " << at;
  }
  for (size_t at = 0; at < expected.size(); ++at) {
    ASSERT_EQ(SamplesBefore(*counts, expected[at].position, expected[at].lace, abort), expected[at].samplesBefore)
        << "packet " << at;
  }
  EXPECT_EQ(SamplesBefore(*counts, expected[1].position + 1, 0, abort), std::nullopt);
  EXPECT_EQ(SamplesBefore(*counts, expected.back().position, 99, abort), std::nullopt);
  EXPECT_EQ(SamplesBefore(*counts, int64_t{1} << 40, 0, abort), std::nullopt);
}

TEST(MatroskaSoundCounts, PlaceTheBlocksBeyondAJumpOfTheStampsFromThoseSinceTheJump) {
  // A hole of 0.4 s in the sound: decoding from the start puts the first block after it at its stamp, in milliseconds,
  // and joins those after it on from there, off the grid of the blocks before. The lengths of the packets come from
  // the codec: one for all (AAC), each packet's first bytes (Opus, FLAC), the modes of a packet and the one before
  // (Vorbis), or the bytes (PCM, whose hole ends within a packet).
  struct Case {
    const char* name;
    const char* codec;
    int rate;
    int64_t preSkip;
    MatroskaSoundCounts::Coding::Kind kind;
    const char* cut = "aselect='not(between(t,0.8,1.2))'";
  };
  using Kind = MatroskaSoundCounts::Coding::Kind;
  const Case cases[] = {
      {"hole_aac.mka", "aac", 48000, 0, Kind::kOneLength},
      {"hole_opus.mka", "libopus", 48000, 312, Kind::kOpus},
      {"hole_flac.mka", "flac", 44100, 0, Kind::kFlac},
      {"hole_vorbis.mka", "libvorbis", 48000, 0, Kind::kVorbis},
      {"hole_pcm.mka", "pcm_s24le", 48000, 0, Kind::kPcm,
       "asetnsamples=n=500,aselect='not(between(t,0.8,1.2))',asetnsamples=n=1024"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const Path file = MakeWithCommand(
        each.name, "ffmpeg -v error -nostdin -f lavfi -i anoisesrc=c=pink:r=" + std::to_string(each.rate) +
                       ":d=2:seed=1 -af \"" + each.cut + "\" -c:a " + each.codec + " " + each.name);
    const std::optional<MatroskaSoundCounts::Coding> coding = CodingOfFile(file);
    ASSERT_TRUE(coding);
    EXPECT_EQ(coding->kind, each.kind);
    // ffprobe lists a frame's stamp before its packet's place.
    std::istringstream lines(Ffprobe(file, "-select_streams a:0 -show_entries frame=pkt_pos,pts_time,nb_samples"));
    std::optional<MatroskaSoundCounts> counts;
    const CEvent abort{CEvent::kManualReset};
    double joined = 0;  // where the blocks before end, in seconds
    int jumps = 0;
    double stamp = 0;
    int64_t position = 0;
    int64_t samples = 0;
    while (lines >> stamp >> position >> samples) {
      if (!counts) {
        counts = MatroskaSoundCounts::Open(file.u16string(), position, each.preSkip, *coding);
        ASSERT_TRUE(counts);
        joined = stamp;
      }
      const bool jumped = std::abs(stamp - joined) > 0.016;
      jumps += jumped;
      if (jumped) joined = stamp;
      const std::optional<MatroskaSoundCounts::Count> count = counts->CountBefore(position, 0, abort);
      ASSERT_TRUE(count) << stamp;
      if (jumps == 0) {
        EXPECT_EQ(count->fromStamp, std::nullopt) << stamp;
      } else {
        // Where the packet goes, from the stamp FFmpeg gives it, to the sample.
        ASSERT_TRUE(count->fromStamp) << stamp;
        EXPECT_NEAR(stamp + static_cast<double>(*count->fromStamp) / kSecond, joined, 0.6 / each.rate) << stamp;
      }
      joined += static_cast<double>(samples) / each.rate;
    }
    EXPECT_EQ(jumps, 1);
  }
}

TEST(MatroskaSoundCounts, TellTheSamplesOfFlacFrames) {
  struct Case {
    std::vector<uint8_t> frame;
    std::optional<int> samples;
  };
  const Case cases[] = {
      {{0xFF, 0xF8, 0x59, 0x18, 0x00}, 4608},  // fixed blocks, a length by its code
      {{0xFF, 0xF8, 0xC9, 0x18, 0x00}, 4096},
      {{0xFF, 0xF8, 0x19, 0x18, 0x05}, 192},       // the shortest code
      {{0xFF, 0xF9, 0x89, 0x18, 0x00}, 256},       // variable blocks
      {{0xFF, 0xF8, 0x69, 0x18, 0x07, 0x3F}, 64},  // 8 bits of the length, after a number of one byte
      {{0xFF, 0xF9, 0x79, 0x18, 0xE1, 0x80, 0x80, 0x04, 0x00}, 1025},    // 16 bits, after a number of three bytes
      {{0xFF, 0xF9, 0x79, 0x18, 0xE1, 0x80, 0x80, 0x04}, std::nullopt},  // the length cut off
      {{0xFF, 0xF9, 0x69, 0x18, 0x80, 0x10}, std::nullopt},              // a number that starts inside a character
      {{0xFF, 0xF8, 0x09, 0x18, 0x00}, std::nullopt},                    // the reserved code
      {{0xFF, 0xFA, 0xC9, 0x18, 0x00}, std::nullopt},                    // no sync code
      {{0xFF, 0xF8, 0xC9}, std::nullopt},
  };
  for (const Case& each : cases) EXPECT_EQ(FlacFrameSamples(each.frame), each.samples) << int(each.frame.size());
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
