/*
 * Writes LXF files from MPEG-2 pictures, opens them through the FFmpeg-based context and checks
 * the packets that come out. The fixture holds one folder and one context; each open overwrites
 * the same file, which the ffmpeg commands then read for comparison. Streams are told apart by
 * index: 0 is video, 1 audio and 2 captions. Further tests cover caption data, seeking in a
 * truncated file and damaged input.
 */
#include <gtest/gtest.h>

#include "captions/data/caption_data.h"
#include "captions/data/line21.h"
#include "reader/sources/ffmpeg/ffmpeg_context.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/lxf_writer.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

constexpr Time kFrame = 40 * kMillisecond;
// Must equal the `-g 12` that `Pictures` encodes with, as the seek test works out key pictures
// from it.
constexpr int kGroup = 12;

/// A caption distribution packet with one pair of CEA-608 bytes.
const Bytes kCdp = {0x96, 0x69, 16, 0x3F, 0x43, 0, 1, 0x72, 0xE1, 0xFC, 0x94, 0x2C, 0x74, 0, 1, 0};

class LxfTest : public testing::Test {
 protected:
  static std::vector<RecordedPacket> Pictures(int frames) {
    // The huge scene-change threshold keeps the encoder from adding key pictures of its own, so
    // they stand exactly 12 apart.
    const std::string options = "-c:v mpeg2video -g 12 -sc_threshold 1000000000";
    return PacketsOf(
        MakeClip({.name = "pictures.mov", .options = options, .frames = frames, .width = 64, .height = 48}));
  }

  static Bytes VbiWith(const Bytes& cdp) {
    // The last byte is the size of the whole `kCdp` and does not follow `cdp`, so passing fewer
    // bytes makes a packet that claims more than it holds.
    Bytes vbi = {3, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0xFF, 0x61, 0x01, 16};
    vbi.insert(vbi.end(), cdp.begin(), cdp.end());
    return vbi;
  }

  HRESULT Open(std::span<const uint8_t> file) {
    return context_->Open(folder_.Write("a.lxf", file).u16string(), nullptr);
  }

  /// The packets of the three streams.
  std::array<std::vector<ComPtr<MPacket>>, 3> ReadAll() {
    std::array<std::vector<ComPtr<MPacket>>, 3> streams;
    // Any result but S_OK ends the loop, an error as well as the end of the file, so callers must
    // check what was read. An index above 2 makes `at` throw.
    for (ComPtr<MPacket> packet; context_->ReadPacket(packet, 0) == S_OK;)
      streams.at(packet->StreamIndex()).push_back(packet);
    return streams;
  }

  static Bytes Joined(const std::vector<ComPtr<MPacket>>& packets) {
    Bytes joined;
    for (const auto& packet : packets) joined.insert(joined.end(), packet->Payload().begin(), packet->Payload().end());
    return joined;
  }

  const ScratchDir folder_;
  const ComPtr<MContextFMM> context_ = MContextFMM::Create();
};

TEST_F(LxfTest, ReadsWhatFfmpegReads) {
  ASSERT_TRUE(Succeeded(Open(MakeLxf({Pictures(30)}).bytes)));
  const auto [video, audio, captions] = ReadAll();
  EXPECT_EQ(Joined(video), Ffmpeg("-i " + Quote(folder_ / "a.lxf") + " -map 0:v -c copy -f rawvideo -"));
  EXPECT_EQ(Joined(audio), DecodeAudioWithFfmpeg(folder_ / "a.lxf"));
  EXPECT_TRUE(captions.empty());
}

TEST_F(LxfTest, TimesTracksAndCaptionsHoldInBothVersions) {
  // A caption packet is its total size in four little-endian bytes, the tag "ccdp" and the data: 8
  // + 16 = 24.
  Bytes captionPacket = {24, 0, 0, 0, 'c', 'c', 'd', 'p'};
  captionPacket.insert(captionPacket.end(), kCdp.begin(), kCdp.end());
  for (const auto& [version, tracks] : {std::pair{0u, 2}, {1u, 6}}) {
    SCOPED_TRACE(version);
    const LxfFile file = MakeLxf({Pictures(30), version, 4, tracks, VbiWith(kCdp), true});
    ASSERT_TRUE(Succeeded(Open(file.bytes)));
    // 30 pictures of 40 ms, in microseconds.
    EXPECT_EQ(context_->GetFormatContext()->Get()->duration, 1'200'000);

    const auto streams = ReadAll();
    EXPECT_EQ(Joined(streams[1]), file.audio);
    for (const auto& packets : streams) {
      ASSERT_EQ(packets.size(), 30u);
      for (int i = 0; i < 30; ++i) EXPECT_EQ(packets[i]->PresentationTime(), i * kFrame);
    }
    EXPECT_EQ(Joined({streams[2].front()}), captionPacket);
  }

  ASSERT_TRUE(
      Succeeded(Open(MakeLxf({.pictures = Pictures(30), .vbi = VbiWith({kCdp.begin(), kCdp.end() - 1})}).bytes)));
  EXPECT_TRUE(ReadAll()[2].empty()) << "a caption packet that is cut short";
}

// Standard-definition pictures carry line 21 in their VBI data as a line of luma, behind a header byte and the line
// mask.
TEST_F(LxfTest, CaptionsOfLine21BecomeCdps) {
  MLine21Codec codec;
  const MLine21Codec::UyvyLine& waveform = codec.EncodeLine({0x94, 0x2C});
  Bytes vbi = {3, 0, 0, 0, 0, 0, 0, 0};
  // UYVY alternates chroma and luma bytes, so the luma of a pixel is at the odd offset 2 * pixel +
  // 1.
  for (size_t pixel = 0; pixel < MLine21Codec::kPixels; ++pixel) vbi.push_back(waveform[2 * pixel + 1]);
  vbi.resize(8 + 1440);
  const auto pictures = PacketsOf(
      MakeClip({.name = "sd.mov", .options = "-c:v mpeg2video -g 12", .frames = 30, .width = 720, .height = 486}));
  for (const auto& [withLine, expected] : {std::pair{true, size_t{30}}, {false, size_t{0}}}) {
    // The second case has VBI data of the same size but all zero, and must give no caption packet
    // at all.
    ASSERT_TRUE(Succeeded(Open(MakeLxf({.pictures = pictures, .vbi = withLine ? vbi : Bytes(8 + 1440)}).bytes)));
    const auto streams = ReadAll();
    ASSERT_EQ(streams[2].size(), expected);
    for (const auto& packet : streams[2]) {
      // Skips the size and the tag in front of the caption data.
      const std::span<const uint8_t> cdp = packet->Payload().subspan(8);
      const Cc608Pairs pairs = GetCc608PairsFromCdp(FindCdpCcData(cdp));
      EXPECT_EQ(std::pair(pairs[0], pairs[1]), std::pair(uint8_t{0x94}, uint8_t{0x2C}));
    }
  }
}

TEST_F(LxfTest, SeeksToTheKeyPictureBeforeInAFileCutShort) {
  Bytes file = MakeLxf({.pictures = Pictures(200), .vbi = VbiWith(kCdp)}).bytes;
  file.resize(file.size() * 9 / 10);
  ASSERT_GT(file.size(), 2u << 20);
  ASSERT_TRUE(Succeeded(Open(file)));
  // Nine tenths of 200 pictures are 180, or 7.2 s; the tolerance is two pictures. The duration
  // thus has to follow what is left of the file.
  EXPECT_NEAR(context_->GetFormatContext()->Get()->duration, 7'200'000, 80'000);

  for (int index = 175; index >= 0; index -= 5) {
    // A quarter of a picture past its start, so the target is never exactly on a picture's time.
    ASSERT_TRUE(Succeeded(context_->Seek(index * kFrame + kFrame / 4, AVSEEK_FLAG_BACKWARD, true)));
    ComPtr<MPacket> packet;
    ASSERT_EQ(context_->ReadPacket(packet, 0), S_OK);
    EXPECT_TRUE(packet->IsVideo() && packet->IsKeyFrame());
    // Integer division rounds down to the group's start: picture 175 gives 14 * 12 = 168, at 6.72
    // s.
    EXPECT_EQ(packet->PresentationTime(), index / kGroup * kGroup * kFrame);
  }
}

TEST_F(LxfTest, SurvivesDamage) {
  std::vector<RecordedPacket> pictures = Pictures(30);
  pictures.resize(3);
  // A damaged file may fail to open or to seek, so no result is checked here; what counts is that
  // each call returns, also when reading goes on after the seek.
  const auto play = [&](std::span<const uint8_t> damaged) {
    if (Failed(Open(damaged))) return;
    ReadAll();
    context_->Seek(2 * kFrame, AVSEEK_FLAG_BACKWARD, true);
    ReadAll();
  };
  ForEachMutation(MakeLxf({pictures, 1, 2, 0, VbiWith(kCdp), true}).bytes, play, {.count = 200});
  ForEachMutation(MakeLxf({pictures, 0, 2, 1}).bytes, play, {.count = 100});
}

}  // namespace
}  // namespace drevo::test
