// From packets to the named data of frames.

#include "captions/side_channel.h"

#include <gtest/gtest.h>

#include "captions/frames.h"
#include "platform/text/utf.h"
#include "props/props.h"

namespace drevo::test {
namespace {

const std::string kCdp = ToHex(CdpWith(FromHex("FC942C")));
// The second word, 0x0012, is the length of the whole message, 18 bytes. The five bytes after it,
// 00 to 04, come back as attributes in KeepsSeveralStreamsInStep.
const std::string kSplice = "FFFF0012000102030400000101010002AABB";

TEST(PacketCaptions, AreFoundInEveryCarriage) {
  using enum MediaType;
  const std::string a53 = ToHex(A53With(FromHex("FC942C")));
  // The expected text lists the kinds, then the items in hex. A pair item holds two bytes for each
  // field, and a field with no pair gets 8080: two cdat pairs and one cdt2 pair give 942C1520 and
  // 942F8080. In the plain row the odd last byte is dropped. In the SCTE-104 row the count 0x13 is
  // 19, one byte and the 18 of kSplice.
  const struct {
    MediaType type;
    AVCodecID codec;
    std::string payload, found;
  } cases[] = {{kSubtitle, AV_CODEC_ID_NONE, "00000018 63636470" + kCdp, "C708(ccdp) 63636470" + kCdp},
               {kSubtitle, AV_CODEC_ID_EIA_608, "0000000A 63646174 942C", "C608(cdat) 942C8080"},
               {kSubtitle, AV_CODEC_ID_EIA_608, "0000000C 63646174 942C942F 0000000A 63647432 1520",
                "C608(cdat) 942C1520 942F8080"},
               {kSubtitle, AV_CODEC_ID_EIA_608, "FC942C FC0000 FC000A FC6364 FC7432 FC1520", "C608(cdat) 942C1520"},
               {kSubtitle, AV_CODEC_ID_EIA_608, "942C 942F 94", "C608(plain) 942C8080 942F8080"},
               {kSubtitle, AV_CODEC_ID_NONE, "01" + kCdp, "C708(sub) 63636470" + kCdp},
               {kOther, AV_CODEC_ID_NONE, "41071308" + kSplice + "00FFFF610110" + kCdp,
                "SCTE-104 C708(data) 53435445" + kSplice + " 63636470" + kCdp},
               {kVideo, AV_CODEC_ID_H264, "000001B2" + a53 + "00", "ATSC(C708) " + a53},
               {kVideo, AV_CODEC_ID_DVVIDEO, std::string(2 * 473, '0') + "65 47413934", "47413934"},
               {kVideo, AV_CODEC_ID_DVVIDEO, a53, ""},
               {kAudio, AV_CODEC_ID_AAC, kCdp + a53, ""}};
  for (const auto& [type, codec, payload, expected] : cases) {
    const Bytes bytes = FromHex(payload);
    const FoundCaptions found = FindCaptions({0, type, codec, bytes});
    std::string text;
    for (const std::u16string_view kind : found.kinds) text += " " + ToUtf8(kind);
    for (const CaptionItem& item : found.items) text += " " + ToHex(item);
    // Each part was added with a space in front. Erasing one character from an empty string is
    // allowed, so rows without captions need no special case.
    EXPECT_EQ(text.erase(0, 1), expected);
    ForEachTruncation(bytes, [&](auto cut) {
      for (const CaptionItem& item : FindCaptions({0, type, codec, cut}).items) PairsOf(item);
    });
  }
  EXPECT_EQ(FormOf(AsBytes("GA94")), CaptionForm::kPairs);
}

TEST(CaptionItem, BecomesC708OnlyWhereThatIsMissing) {
  // The conversion needs all 4 bytes of C608, and neither GA94 nor C708 on the frame already.
  // SCTE-104 does not stand in its way.
  const struct {
    const char16_t* other;
    uint32_t pairBytes;
    bool made;
  } cases[] = {{u"SCTE-104", 4, true}, {u"GA94", 4, false}, {u"C708", 4, false}, {u"x", 3, false}, {u"x", 0, false}};
  for (const auto& [other, pairBytes, made] : cases) {
    const ComPtr<IPlatformFrame> frame = FrameAt(0);
    frame->SetNamedData(other, 1, "x");
    frame->SetNamedData(u"C608", pairBytes, "abcd");
    ASSERT_EQ(MakeC708FromC608(*frame, 7), made);
    // After the ccdp tag and 9669 comes the length 0x13, 19 bytes. The 7 passed in returns as the
    // counter 0007, E2 counts two triplets, and FC6162 carries "ab".
    EXPECT_EQ(HexOf(frame, u"C708").starts_with("63636470966913FF41000772E2FC6162"), made);
  }
}

class SideChannel : public testing::Test {
 protected:
  void Send(int stream, MediaType type, AVCodecID codec, Time time, const Bytes& payload, int64_t generation = 0) {
    channel.ExtractCaptions({stream, type, codec, payload, time, time}, generation);
  }
  void Picture(Time time, const std::string& pair) {
    Send(0, MediaType::kVideo, AV_CODEC_ID_H264, time, A53With(FromHex(pair)));
  }
  void Pairs(Time time, const std::string& pairs, int64_t generation = 0) {
    Send(1, MediaType::kSubtitle, AV_CODEC_ID_EIA_608, time, FromHex(pairs), generation);
  }
  ComPtr<IPlatformFrame> Attached(int index, bool jumped = false) {
    ComPtr<IPlatformFrame> frame = FrameAt(index);
    channel.AttachCaptions(*frame, {0, index * kFrameTime, jumped});
    return frame;
  }

  // Must stay above channel: members are built in this order, and the channel is built from this
  // node and later writes info::cc_type into it.
  const XMLNodePtr options = CreateNode(u"options");
  MSplitterCaptionsBase channel{options};
};

TEST_F(SideChannel, SendsOnePairForEachFrame) {
  Pairs(kNoTime, "0101");
  // One unit past the start of frame 2 still belongs to frame 2. These pairs and the one sent next
  // with the same stamp queue up for frames 2, 3 and 4.
  Pairs(2 * kFrameTime + 1, "0202 0303");
  Pairs(2 * kFrameTime + 1, "0404");
  for (int index = 0; const char* pairs : {"01018080", "", "02028080", "03038080", "04048080", ""}) {
    // A call for a side stream must take nothing from the queue, or the main frame just after it
    // would lose its pair.
    EXPECT_FALSE(channel.AttachCaptions(*FrameAt(index), {.stream = 2, .stamp = index * kFrameTime, .isMain = false}));
    EXPECT_EQ(HexOf(Attached(index++)), pairs);
  }
  EXPECT_EQ(Get(options, u"info::cc_type", u""), u"C608(plain)");
}

TEST_F(SideChannel, DropsWhatOldReadsAndSkippedFramesHad) {
  Pairs(7 * kFrameTime, "0909");
  channel.Restart(1);
  Pairs(7 * kFrameTime, "0808");
  // One pair for each frame from 5 on, so the jump to frame 7 drops 0505 and 0606. 0909 went with
  // the restart, and 0808 still carries the old generation 0.
  Pairs(5 * kFrameTime, "0505 0606 0707", 1);
  EXPECT_EQ(HexOf(Attached(7, true)), "07078080");
  EXPECT_EQ(HexOf(Attached(8)), "");
}

TEST_F(SideChannel, KeepsSeveralStreamsInStep) {
  for (int index = 0; index < 3; ++index) {
    Picture(index * kFrameTime, "FC8080");
    const std::string splice = index == 1 ? "41071308" + kSplice : "";
    Send(2, MediaType::kOther, AV_CODEC_ID_NONE, index * kFrameTime,
         FromHex(splice + ToHex(CdpWith({0xFC, 1, uint8_t(index)}))));
  }
  for (int index = 0; index < 3; ++index) {
    const ComPtr<IPlatformFrame> frame = Attached(index);
    EXPECT_EQ(NamedDataOf(*frame, u"GA94"), A53With(FromHex("FC8080")));
    // C608 follows the CDP of stream 2, not the 8080 of the pictures, which stays in GA94.
    EXPECT_EQ(NamedDataOf(*frame, u"C608"), (Bytes{1, uint8_t(index), 0, 0}));
    EXPECT_EQ(HexOf(frame, u"SCTE-104"), index == 1 ? "53435445" + kSplice : "");
    EXPECT_EQ(ToUtf8(NamedTextOf(frame, u"SCTE-104")),
              index != 1 ? ""
                         : " protocol_version='0' AS_index='1' message_number='2' DPI_PID_index1='3' DPI_PID_index2='4'"
                           " SCTE35_protocol_version='0'");
  }
  EXPECT_EQ(ToUtf8(Get(options, u"info::cc_type", u"")), "ATSC(C708), C708(data), SCTE-104, CDP(C708), C608");
}

TEST_F(SideChannel, GivesEachPictureItsOwn) {
  Picture(10 * kFrameTime, "FC0101");  // Its picture is lost.
  Picture(11 * kFrameTime, "FC0202");
  // Half a frame later is still picture 11, so this second field joins the first in one GA94
  // block.
  Picture(11 * kFrameTime + kFrameTime / 2, "FD0303");
  Picture(12 * kFrameTime, "FC0404");
  Picture(0, "FC0505");  // The stamps jump back.
  EXPECT_EQ(NamedDataOf(*Attached(11), u"GA94"), A53With(FromHex("FC0202 FD0303")));
  EXPECT_EQ(HexOf(Attached(12)), "04048080");
  EXPECT_EQ(HexOf(Attached(0)), "05058080");
  // 0101 was dropped when frame 11 passed it, so going back to frame 10 finds nothing.
  EXPECT_EQ(HexOf(Attached(10)), "");
}

}  // namespace
}  // namespace drevo::test
