/*
 * Tests the steps between demuxed packets and a decoder: rewriting headers and packets, splitting
 * packets into NAL units, judging H.264 packets and choosing a decoder. Rewrite makes the
 * constructor for a codec, gives it the header and then each packet, and returns the result with
 * the bytes written. Clips check that a rewritten stream decodes to the same pictures, while short
 * byte lists pin down exact output and errors.
 */
#include "decoders/bitstream/packet_constructor.h"
#include "decoders/decoder_choice.h"
#include "props/props.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/demuxed.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

Bytes Copy(ByteSpan bytes) { return {bytes.begin(), bytes.end()}; }

/// The header and the packets as the codec's constructor writes them, up to the first failure.
std::pair<HRESULT, Bytes> Rewrite(AVCodecID codec, ByteSpan header, const std::vector<ByteSpan>& packets) {
  // The parameters borrow the header's bytes, and the cast is needed because the field is not
  // const. The height is negative on purpose of the WMV3 case, which expects it written as 480.
  const AVCodecParameters stream = {.codec_id = codec,
                                    .extradata = const_cast<uint8_t*>(header.data()),
                                    .extradata_size = static_cast<int>(header.size()),
                                    .width = 720,
                                    .height = -480};
  PacketConstructorPtr constructor;
  MBlobBitstream out;
  HRESULT result = CreatePacketConstructorForFormat(stream, constructor);
  if (Succeeded(result)) result = constructor->SetHeader(header, out, /*terminate=*/true);
  for (const ByteSpan packet : packets) {
    if (Succeeded(result)) result = constructor->Convert(packet, out);
  }
  return {result, Copy(out.GetData())};
}

Path H264Clip() { return MakeClip({.name = "clip.mp4", .options = "-c:v libx264"}); }

TEST(PacketConstructor, LengthPrefixedStreamsDecodeAsBeforeAndSurviveDamage) {
  const std::pair<Path, const char*> cases[] = {
      {H264Clip(), "stream.h264"},
      {MakeClip({.name = "clip.mp4", .options = "-c:v libx265 -x265-params pools=none:frame-threads=1:log-level=none"}),
       "stream.hevc"},
  };
  for (const auto& [clip, name] : cases) {
    const DemuxedStream stream = Demux(clip);
    const AVCodecID codec = stream.Stream().codecpar->codec_id;
    const ByteSpan header = ExtradataOf(*stream.Stream().codecpar);
    // These are views into the packets of `stream`, which has to outlive them.
    std::vector<ByteSpan> packets;
    for (const ComPtr<MPacket>& packet : stream.packets) packets.push_back(packet->Payload());

    const auto [result, bytes] = Rewrite(codec, header, packets);
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(DecodeVideoWithFfmpeg(ScratchDir().Write(name, bytes), "yuv420p"),
              DecodeVideoWithFfmpeg(clip, "yuv420p"));

    // One side is damaged at a time, so that a bad header does not hide what a bad packet does.
    // The results are ignored; the calls have to return.
    ForEachMutation(header, [&](ByteSpan damaged) { Rewrite(codec, damaged, {packets[1]}); });
    ForEachMutation(packets[0], [&](ByteSpan damaged) { Rewrite(codec, header, {damaged}); });
  }
}

TEST(PacketConstructor, WritesTheseBytes) {
  // An avcC record: the low two bits of 0xFD, plus 1, give lengths of 2 bytes, and one SPS of two
  // bytes and one PPS of one byte follow. The packet 0, 1, 9, 0, 2, 5, 6 thus holds the units 9
  // and 5, 6, each written behind a start code.
  const Bytes avcC = {1, 100, 0, 30, 0xFD, 0xE1, 0, 2, 0x67, 7, 1, 0, 1, 0x68};
  const struct {
    AVCodecID codec;
    Bytes header, packet;
    HRESULT result;
    // Checked on failure too: a length of 3 with 2 bytes left is an error, yet the header and the
    // unit before it stay. For WMV3, numbers go low byte first, so 0xE0, 1 is the height 480 and
    // 0xD0, 2 the width 720. A VC-1 packet that begins with 0, 0, 1, 0x10 gets a 0x0D start code
    // in front, while one that begins with 0x0D is copied.
    Bytes written;
  } cases[] = {
      {AV_CODEC_ID_H264, avcC, {0, 1, 9, 0, 2, 5, 6}, S_OK, {0, 0, 0, 1, 0x67, 7, 0, 0, 0, 1, 0x68, 0, 0,
                                                             0, 1, 0, 0, 0,    1, 9, 0, 0, 0, 1,    5, 6}},
      {AV_CODEC_ID_H264, avcC, {0, 1, 9, 0, 3, 5, 6}, E_UNEXPECTED, {0,    0, 0, 1, 0x67, 7, 0, 0, 0, 1,
                                                                     0x68, 0, 0, 0, 1,    0, 0, 0, 1, 9}},
      {AV_CODEC_ID_H264, Bytes(avcC.begin(), avcC.end() - 1), {}, E_UNEXPECTED},
      {AV_CODEC_ID_H264, {1, 100, 0, 30, 0xFF, 0xE0}, {}, E_UNEXPECTED},
      {AV_CODEC_ID_H264, {0, 0, 1}, {}, E_INVALIDARG},
      {AV_CODEC_ID_H264, {0, 0, 1, 0x67}, {}, S_OK, {0, 0, 1, 0x67, 0, 0, 0, 1, 0, 0, 0, 1}},
      {AV_CODEC_ID_H264, {0, 0, 1, 0x67, 0, 0, 1}, {5}, S_OK, {0, 0, 1, 0x67, 0, 0, 1, 5, 0, 0, 0, 1}},
      {AV_CODEC_ID_HEVC, Bytes(22, 1), {}, E_UNEXPECTED},
      {AV_CODEC_ID_VC1, {9}, {0, 0, 1, 0x0D, 7}, S_OK, {9, 0, 0, 1, 0x0D, 7}},
      {AV_CODEC_ID_VC1, {9}, {0, 0, 1, 0x10}, S_OK, {9, 0, 0, 1, 0x0D, 0, 0, 1, 0x10}},
      {AV_CODEC_ID_WMV3, {1, 2, 3, 4}, {7}, S_OK, {0, 0, 0, 0xC5, 4, 0, 0, 0, 1, 2, 3, 4, 0xE0, 1, 0, 0, 0xD0,
                                                   2, 0, 0, 0,    0, 0, 0, 1, 0, 0, 0, 0, 0,    0, 0, 7}},
      {AV_CODEC_ID_VP9, {}, {7}, S_OK, {7}},
      {AV_CODEC_ID_MPEG2VIDEO, {9}, {}, E_INVALIDARG, {9}},
      {AV_CODEC_ID_MJPEG, {9}, {7}, E_FAIL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rewrite(c.codec, c.header, {c.packet}), std::pair(c.result, c.written)) << "case " << &c - cases;
  }
}

TEST(NalSplitter, OneDamagedPacketSpoilsNoOther) {
  const auto split = [](NalSplitter& splitter, const Bytes& packet) {
    std::vector<Bytes> units;
    for (const ByteSpan unit : splitter.Split(packet)) units.push_back(Copy(unit));
    return units;
  };
  NalSplitter stated(4);
  // The second length reads as 0x909, more than the 4 bytes left, so the rest is searched for a
  // start code, which yields 5. The next packet is read by its lengths again.
  EXPECT_EQ(split(stated, {0, 0, 0, 1, 9, 0, 0, 9, 9, 0, 0, 1, 5}), (std::vector<Bytes>{{9}, {5}}));
  EXPECT_EQ(split(stated, {0, 0, 0, 2, 5, 6}), (std::vector<Bytes>{{5, 6}}));

  NalSplitter unknown;
  // Bytes before the first start code are dropped, and two codes in a row give no empty unit. The
  // zero after 5 stays, as the code behind it is three bytes long.
  EXPECT_EQ(split(unknown, {9, 9, 0, 0, 1, 5, 0, 0, 0, 1, 0, 0, 1, 6}), (std::vector<Bytes>{{5, 0}, {6}}));
  // Without start codes the size of the lengths has to be worked out: 2 bytes fit exactly, as 2 +
  // 2 + 2 + 1 = 7.
  EXPECT_EQ(split(unknown, {0, 2, 5, 6, 0, 1, 7}), (std::vector<Bytes>{{5, 6}, {7}}));
  // A 3 goes if two zeros precede it, and the count then restarts, so the 3 right after a removed
  // one stays, as does one after a single zero.
  EXPECT_EQ(RemoveEmulationPrevention(Bytes{0, 0, 3, 0, 0, 3, 3, 0, 3}), (Bytes{0, 0, 0, 0, 3, 0, 3}));
}

// Units of a non-IDR slice that pictures may refer to (0x41), one that none refers to (0x01) and an IDR slice (0x65).
TEST(H264PacketLook, TellsLostBytesAndWhatOthersMayReferTo) {
  struct Case {
    Bytes packet;
    // The bytes in a length prefix, or 0 for a packet with start codes.
    size_t lengthSize;
    // Each packet that is not whole is expected to count as a reference and not as a refresh,
    // since other pictures may need what could not be read.
    bool isWhole, isReference, isInstantRefresh;
  };
  const Case cases[] = {
      {{0, 0, 0, 3, 0x41, 7, 8}, 4, true, true, false},
      {{0, 0, 0, 2, 0x01, 7, 0, 0, 0, 3, 0x01, 0, 0}, 4, true, false, false},       // Zeros may pad a unit,
      {{0, 0, 0, 2, 0x01, 7, 0, 0, 0, 5, 0x41, 9, 0, 0, 0}, 4, true, true, false},  // as many as they like,
      {{0, 0, 0, 2, 0x01, 7, 0, 0, 0, 2, 0, 0}, 4, false, true, false},             // but are no unit alone.
      {{0, 0, 0, 2, 0x01, 7, 0, 0, 0, 4, 0x01, 0, 0, 3}, 4, true, false, false},
      {{0, 0, 0, 2, 0x09, 0xf0, 0, 0, 0, 2, 0x65, 8}, 4, true, true, true},
      {{0, 0, 0, 5, 0x41, 7}, 4, false, true, false},        // Its length overruns it.
      {{0, 0, 0, 0, 0, 0, 0, 0}, 4, false, true, false},     // Zeros.
      {{0, 0, 0, 2, 0x41, 7, 0, 0}, 4, false, true, false},  // The rest is too short for a length.
      {{0, 2, 0xc1, 7}, 2, false, true, false},              // The forbidden bit.
      {{0, 0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1, 0x01, 7, 0, 0, 1, 0x01, 8}, 0, true, false, false},
      {{0, 0, 1, 0x41, 7, 0, 0, 0, 0, 0, 9}, 0, false, true, false},
      {{7, 0, 0, 1, 0x41, 7}, 0, false, true, false},  // Bytes before its first start code.
      {{0, 0, 0, 0, 0, 0}, 0, false, true, false},
  };
  for (const Case& c : cases) {
    const H264PacketLook look = LookAtH264Packet(c.packet, c.lengthSize);
    EXPECT_EQ(std::tuple(look.isWhole, look.isReference, look.isInstantRefresh),
              std::tuple(c.isWhole, c.isReference, c.isInstantRefresh))
        << "case " << &c - cases;
  }
}

TEST(DecoderChoice, EndsAtFFmpegOnAMachineWithoutAnAdapter) {
  // With an adapter present a hardware decoder could open, and the fallback would go untested.
  if (std::filesystem::exists("/dev/dri") || std::filesystem::exists("/dev/nvidiactl"))
    GTEST_SKIP() << "this machine has a graphics adapter";
  const XMLNodePtr options = CreateNode(u"options");
  // The options ask for hardware decoders, so FFmpeg has to be reached by falling back and not by
  // preference.
  for (const auto name : {u"decoder.nvidia", u"decoder.gpu264"}) Set(options, name, true);
  for (const auto name : {u"decoder.quicksync", u"decoder.dxva2"}) Set(options, name, 2);

  const DemuxedStream stream = Demux(H264Clip());
  const ChosenDecoder chosen = ChooseDecoder(
      AV_CODEC_ID_H264, options, [&](MDecoderBase& decoder) { return decoder.Open(stream.source, stream.index); });
  ASSERT_EQ(chosen.result, S_OK);
  EXPECT_EQ(PixelsOf(DecodeAll(*chosen.decoder, stream.packets)), DecodeVideoWithFfmpeg(H264Clip(), "yuv420p"));
  // No hardware decodes here, so the options must not report any.
  EXPECT_FALSE(HasAttr(options, u"info::hw_acceleration"));
}

}  // namespace
}  // namespace drevo::test
