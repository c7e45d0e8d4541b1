// CDPs, A/53 user data, SCTE-104 messages and the line-21 waveform.

#include <gtest/gtest.h>

#include <numeric>

#include "captions/data/line21.h"
#include "support/caption_samples.h"
#include "support/command.h"

namespace drevo::test {
namespace {

// Checks the caption carriers on literal bytes: a case is written as hex, goes through a builder,
// finder or decoder, and comes back as hex, so that a failure shows the bytes. Finders return the
// part of the input that they recognize, or nothing, and the pair readers work on that part. The
// truncation loops hold them to refusing or trimming what is cut short. These two pairs, the first
// field's and then the second's, feed the CDP tests.
constexpr Cc608Pairs kPairs = {0x94, 0x2C, 0x15, 0x20};

// The length follows from the triplet count in the low five bits after 72: 7 bytes of header, 2 of
// section head, 3 for each triplet and 4 of footer. F9 means 25 triplets, so 9 + 75 + 4 = 88; E2
// means 2, so 19. In the last two formats a packet has room for the first field's pair only, and
// FA0000 follows it.
TEST(Cdp, IsBuiltForEachRate) {
  const struct {
    VideoFormatId format;
    std::string start;
    size_t length;
  } cases[] = {{eMVF_2K_2398p, "9669581F41123472F9FC942CFD1520FA0000", 88},
               {eMVF_HD1080_50i, "9669553F41123472F8FC942CFD1520FA0000", 85},
               {eMVF_NTSC, "9669494F41123472F4FC942CFD1520FA0000", 73},
               {eMVF_HD720_5994p, "96692B7F41123472EAFC942CFA0000FA0000", 43},
               {eMVF_4K_UHD_25p, "966913FF41123472E2FC942CFA0000741234", 19}};
  for (const auto& [format, start, length] : cases) {
    const Bytes cdp = BuildCdp(kPairs, 0x1234, format);
    ASSERT_EQ(cdp.size(), length);
    EXPECT_EQ(ToHex(cdp).substr(0, start.size()), start);
    EXPECT_EQ(ToHex(std::span(cdp).last(4).first(3)), "741234");
    // The last byte is a checksum that brings the sum of the whole packet to 0 modulo 256.
    EXPECT_EQ(std::accumulate(cdp.begin(), cdp.end(), 0) % 256, 0);
  }

  // A timecode adds a section of five bytes before the captions: the length grows from 73 to 78
  // (4E) and the flags from 41 to C1. After 71, C1 82 03 84 hold 1 h, 2 min, 3 s and frame 4,
  // whose top bit is the drop-frame flag.
  const TimecodeRecord timecode{1, 2, 3, 4, kTimecodeDropFrame};
  const Bytes cdp = BuildCdp(kPairs, 0, eMVF_NTSC, &timecode);
  EXPECT_EQ(ToHex(std::span(cdp).first(13)), "96694E4FC1000071C182038472");
  EXPECT_EQ(GetCc608PairsFromCdp(FindCdpCcData(cdp)), kPairs);
}

TEST(Cdp, IsFoundOnlyWhole) {
  Bytes cdp = CdpWith(FromHex("FC942C"));
  // The leading 9669 is a decoy: the search has to go on to the ancillary header 6101, whose
  // count, hex 10, is the 16 bytes of a CDP with one triplet.
  const Bytes packet = FromHex("9669 00FFFF6101 10" + ToHex(cdp));
  EXPECT_EQ(ToHex(FindCdpAncPacket(packet)), ToHex(cdp));
  EXPECT_EQ(ToHex(FindCdpHeader(FromHex("0102" + ToHex(cdp) + "03"))), ToHex(cdp));
  ForEachTruncation(packet, [](auto cut) { EXPECT_TRUE(FindCdpAncPacket(cut).empty()); });
  ForEachTruncation(cdp, [](auto cut) { EXPECT_TRUE(FindCdpHeader(cut).empty() && FindCdpCcData(cut).empty()); });

  // Byte 8 holds the triplet count. E3 claims three triplets, 9 bytes, where 3 and the footer are
  // left.
  cdp[8] = 0xE3;
  EXPECT_TRUE(FindCdpCcData(cdp).empty()) << "more triplets than the packet holds";
  // The flags are 03: without bit 40, which 41 and C1 have, the caption section counts as absent
  // although its bytes are there.
  EXPECT_TRUE(FindCdpCcData(FromHex("9669104F03000072E1FC942C74000000")).empty()) << "not announced";
}

// In the first byte of a triplet, bit 04 marks it valid and the low two bits give its type, 0 and
// 1 being the two line-21 fields. So F8 is passed over, FC3333 and FD2222 win whatever their
// order, and FE is of another type. A field without a pair reads as 8080 from A/53 but as 0000
// from a CDP.
TEST(CcData, GivesTheFirstValidPairOfEachField) {
  const std::string cases[][3] = {{"F81111 FD2222 FC3333 FC4444 FD5555", "33332222", "33332222"},
                                  {"FC1111", "11118080", "11110000"},
                                  {"FE1111", "80808080", "00000000"}};
  for (const auto& [triplets, fromA53, fromCdp] : cases) {
    EXPECT_EQ(ToHex(GetCc608PairsFromA53(A53With(FromHex(triplets)))), fromA53);
    EXPECT_EQ(ToHex(GetCc608PairsFromCdp(FindCdpCcData(CdpWith(FromHex(triplets))))), fromCdp);
  }
}

TEST(A53, IsFoundBehindBarDataAndKeepsItsWholeTriplets) {
  const Bytes captions = A53With(FromHex("FC942C FD1520"));
  EXPECT_EQ(ToHex(FindA53CcData(FromHex("01B2 4741393406 1F 000001B2" + ToHex(captions) + "0000"))), ToHex(captions));
  // 7C is FC without its top marker bit, and no captions are found in such a block.
  EXPECT_TRUE(FindA53CcData(A53With(FromHex("FA0000 7C1111"))).empty());
  ForEachTruncation(captions, [](auto cut) {
    const std::span<const uint8_t> found = FindA53CcData(cut);
    // Of a cut block the whole triplets remain: the first is complete from 11 bytes on, the second
    // in none of the cuts, so its field reads as 8080.
    EXPECT_EQ(found.size(), cut.size() < 11 ? 0 : 11);
    EXPECT_EQ(ToHex(GetCc608PairsFromA53(found)), found.empty() ? "80808080" : "942C8080");
  });
}

// The size field counts the whole message from its first byte: 9 for the short form, hex 12, or
// 18, for the multiple one. A smaller size, a nonzero byte after it, or an unsuitable value in the
// two bytes behind 0304 is refused.
TEST(Scte104, AcceptsOnlyPlausibleMessages) {
  const std::string multiple = "FFFF0012 000102 0304 00 03 01 010100020000";
  const std::pair<std::string, bool> cases[] = {{"00010009 0000000000", true},
                                                {"80010009 0000000000", true},
                                                {"01040009 0000000000", false},
                                                {"00010008 0000000000", false},
                                                {"00010009 0100000000", false},
                                                {multiple, true},
                                                {"FFFF0012 000102 0304 01 03 01 010100020000", false},
                                                {"FFFF0012 000102 0304 00 04 01 010100020000", false}};
  for (const auto& [message, accepted] : cases) {
    // The count 13 fits the 18-byte message and the 08 before it. The short messages keep it all
    // the same and end by their own size, so neither padding nor the 77 is returned.
    EXPECT_EQ(ToHex(FindScte104Message(FromHex("00 4107 1308" + message + "77"))),
              accepted ? ToHex(FromHex(message)) : "");
  }
  ForEachTruncation(FromHex(std::string(60, '0') + "4107 1308" + multiple),
                    [](auto cut) { EXPECT_TRUE(FindScte104Message(cut).empty()); });
}

// FFmpeg's own line-21 reader checks the waveform, as an error shared by this encoder and decoder
// would not show in a round trip.
TEST(Line21, IsReadByAnotherDecoder) {
  const ScratchDir folder;
  const Path line = folder.Write("line.yuv", MLine21Codec().EncodeLine({0x94, 0x2C}));
  const Bytes found = Ffmpeg("-f rawvideo -pix_fmt uyvy422 -s 720x1 -i " + Quote(line) +
                             " -vf format=yuv422p,readeia608,metadata=print:file=- -f null -");
  EXPECT_NE(AsText(found).find("cc=0x942C"), std::string::npos) << AsText(found);
}

TEST(Line21, CarriesEveryPair) {
  MLine21Codec codec;
  uint8_t luma[MLine21Codec::kPixels];
  // An int, as a 16-bit counter would wrap to 0 and never end the loop. Bytes without odd parity
  // have to survive too.
  for (int value = 0; value <= UINT16_MAX; ++value) {
    const MLine21Codec::BytePair pair = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    // Used beyond this statement, so EncodeLine has to give a view of what the codec keeps, not a
    // temporary copy.
    const uint8_t* line = codec.EncodeLine(pair).data();
    // In UYVY the luma is the odd byte of each pair.
    for (size_t pixel = 0; pixel < sizeof luma; ++pixel) luma[pixel] = line[2 * pixel + 1];
    ASSERT_EQ(MLine21Codec::DecodeUyvyLine({line, 2 * sizeof luma}), pair);
    ASSERT_EQ(MLine21Codec::DecodeLumaLine(luma), pair);
  }
}

TEST(Line21, RefusesWhatIsNoWaveform) {
  MLine21Codec codec;
  MLine21Codec::UyvyLine line = codec.EncodeLine({1, 2});
  EXPECT_FALSE(MLine21Codec::DecodeUyvyLine(std::span(line).first(1439)));
  // Blanks 27 pixels, about one cycle of the clock run-in (13.5 MHz / 503.5 kHz = 26.8), which
  // leaves six of its seven.
  std::fill_n(&line[2 * 176], 2 * 27, 16);
  EXPECT_FALSE(MLine21Codec::DecodeUyvyLine(line)) << "six cycles of clock";
  codec.InitLine(22);
  EXPECT_FALSE(MLine21Codec::DecodeUyvyLine(codec.EncodeLine({1, 2}))) << "too far to the right";
}

// The row's parity and the scan order tell the field: row 6 is the first field's with the top
// field first and the second's with the bottom field first. FFFF stands for a field without a
// waveform, and nothing is returned when neither has one.
TEST(Line21, IsSearchedInTheBlankingOf525LinePictures) {
  const struct {
    uint32_t fourcc;
    int32_t height, scan, row;
    std::string pairs;
  } cases[] = {{kFourccUYVY, 486, kScanTopFirst, 6, "942CFFFF"}, {kFourccYUY2, 486, kScanBottomFirst, 6, "FFFF942C"},
               {kFourccHDYC, 480, kScanTopFirst, 1, "FFFF942C"}, {kFourccUYVY, 486, kScanTopFirst, 8, ""},
               {kFourccUYVY, 480, kScanTopFirst, 2, ""},         {kFourccUYVY, 576, kScanTopFirst, 0, ""}};
  // 32 bytes more than the 1440 of a line, so that a search which takes rows as packed misses the
  // waveform.
  constexpr int32_t kRowBytes = 1472;
  const MLine21Codec::UyvyLine line = MLine21Codec().EncodeLine({0x94, 0x2C});
  for (const auto& [fourcc, height, scan, row, pairs] : cases) {
    Bytes picture(kRowBytes * height, 16);
    // For YUY2 the index is XORed with 1, which swaps the bytes of each pair and puts luma first.
    for (size_t i = 0; i < line.size(); ++i) picture[row * kRowBytes + (i ^ (fourcc == kFourccYUY2))] = line[i];
    const auto found = FindLine21Pairs({0, fourcc, 720, height, kRowBytes, scan}, picture);
    EXPECT_EQ(found ? ToHex(*found) : "", pairs) << height << " " << row;
  }
}

}  // namespace
}  // namespace drevo::test
