// The kinds of essence that `ffmpeg` does not write, and encryption.

#include <new>

#include "mxf/file/edit_unit.h"
#include "mxf_fixture.h"
#include "mxf_writer.h"
#include "support/failing_allocations.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

// The folder lives as long as the test, so a file that one Open wrote stays readable for the
// sources opened on it.
class MxfEssence : public testing::Test {
 protected:
  // Each call writes the same name again, so a test that alters its WrittenFile and opens it a
  // second time replaces the earlier bytes.
  MxfSource Open(const WrittenFile& file) const { return MxfSource(folder_.Write("written.mxf", file.Write())); }

  const ScratchDir folder_;
};

TEST_F(MxfEssence, SoundAndDataGetTheirCodecs) {
  // Six bytes are one sample of three bytes for each of two channels. 20-bit sound is therefore
  // expected in the same 24-bit codec as 24-bit sound.
  const Bytes stored = FromHex("000102 030405");
  WrittenFile file{{PictureTrack({stored}),
                    SoundTrack({stored}, 2, 20),
                    SoundTrack({stored}, 2, 24),
                    SoundTrack({stored}, 1, 8),
                    SoundTrack({stored}, 33),
                    {WrittenTrack::kData, "0e0000", {}, {stored}}}};
  // A label of 16 bytes is taken as it stands, while the three bytes given to the next track are
  // appended to the common 13-byte prefix.
  file.tracks[2].container = "060e2b34 04010101 0d011301 01040100";
  file.tracks[3].container = "0a0100";

  MxfSource source = Open(file);
  const std::vector<Track> tracks = source.ReadAll();
  // Six tracks are written and five are delivered. The sound track with 33 channels gets no
  // stream, so the data track behind it moves up from 5 to 4.
  ASSERT_EQ(tracks.size(), 5u) << "33 channels are too many";
  // PictureTrack states a height of 540 for one field, and the codec must report the frame: 2 *
  // 540 = 1080.
  EXPECT_EQ(source.Codec(0).height, 1080) << "two fields";
  EXPECT_EQ(source.Codec(1).codec_id, AV_CODEC_ID_PCM_S24LE);
  // Under its own label this track holds its samples with the high byte first. Each group of three
  // is turned round: 00 01 02 becomes 02 01 00, and 03 04 05 becomes 05 04 03.
  EXPECT_EQ(ToHex(tracks[2].at(0).payload), "020100050403");
  EXPECT_EQ(source.Codec(3).codec_id, AV_CODEC_ID_PCM_ALAW);
  EXPECT_EQ(source.Codec(4).codec_type, AVMEDIA_TYPE_DATA);
  for (const int unchanged : {1, 3, 4}) EXPECT_EQ(tracks[unchanged].at(0).payload, stored);

  // Too many channels only cost the track its stream, but a sound track whose descriptor says
  // nothing about the sound makes the whole open fail.
  file.tracks[1].descriptorItems.clear();
  EXPECT_EQ(Open(file).opened, E_FAIL);
}

TEST_F(MxfEssence, AnEmptyElementIsSkipped) {
  const WrittenFile file{{PictureTrack({{1}, {}, {3}})}};
  // Timestamps count edit units, not packets: the third unit keeps time 2 although it is the
  // second packet. Closing the gap would shift the picture against the other tracks.
  EXPECT_EQ(Open(file).ReadAll().at(0), (Track{{0, 0, true, {1}}, {2, 2, true, {3}}}));
}

TEST_F(MxfEssence, StereoscopicPicturesMakeTwoStreams) {
  const std::vector<Bytes> eyes = DistinctUnits(6, 30);
  WrittenFile file{{PictureTrack({})}};
  // Each unit already consists of two complete elements, so the writer must not wrap it in a third
  // key.
  file.tracks[0].isKlv = true;
  // The tracks run at 25 edit units a second with two pictures in each, which is why the
  // descriptor states 50.
  file.tracks[0].descriptorItems = Joined({file.tracks[0].descriptorItems, Item(0x3001, Ratio(50, 1))});
  for (size_t i = 0; i < eyes.size(); i += 2) {
    file.tracks[0].units.push_back(Joined({KlvOf(ElementKey(0), eyes[i]), KlvOf(ElementKey(1), eyes[i + 1])}));
  }
  const std::vector<Track> tracks = Open(file).ReadAll();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(PayloadsOf(tracks[0]), (std::vector{eyes[0], eyes[2], eyes[4]}));
  EXPECT_EQ(PayloadsOf(tracks[1]), (std::vector{eyes[1], eyes[3], eyes[5]}));
}

TEST_F(MxfEssence, AvcIntraWithoutParameterSetsGetsThoseOfItsClass) {
  // The last two bytes of the coding label, then the size expected from them. A width of 0 marks a
  // label that the reader has to refuse.
  const std::tuple<const char*, int, int> classes[] = {{"2102", 1440, 1080}, {"2109", 960, 720},   {"3101", 1920, 1080},
                                                       {"3102", 1920, 1080}, {"3104", 1920, 1080}, {"3109", 1280, 720},
                                                       {"2101", 0, 0}};
  for (const auto& [coding, width, height] : classes) {
    // The unit holds a delimiter (type 9) and a slice (0x65 & 0x1F = 5) but no parameter sets, so
    // a decoder could not start from the stream alone.
    WrittenFile file{{PictureTrack({FromHex("00000001 0910 00000001 65 88")})}};
    file.tracks[0].container = "106001";
    // This replaces the items of PictureTrack instead of adding to them. With 1920 by 540 gone
    // from the descriptor, the size can only come from the coding label.
    file.tracks[0].descriptorItems = Joined(
        {Item(0x320E, Ratio(16, 9)), Item(0x3201, FromHex("060e2b34 0401010a 04010202 0132" + std::string(coding)))});
    const MxfSource source = Open(file);
    ASSERT_EQ(source.opened, width > 0 ? S_OK : E_NOTIMPL) << coding;
    if (width == 0) continue;
    EXPECT_EQ(std::pair(source.Codec(0).width, source.Codec(0).height), std::pair(width, height)) << coding;
    // 0x67 & 0x1F is 7, a sequence parameter set, here behind a start code of four bytes.
    EXPECT_TRUE(ToHex(ExtradataOf(source.Codec(0))).starts_with("0000000167"));
  }
}

TEST_F(MxfEssence, Mpeg4GroupsAreCutIntoPictures) {
  // Two edit units hold three and two pictures. A picture starts at 000001B6, and what stands
  // before the first one of a group stays with it.
  WrittenFile file{{PictureTrack(
      {FromHex("000001B3 07 000001B6 10 000001B6 11 000001B6 12"), FromHex("000001B3 08 000001B6 13 000001B6 14")})}};
  file.tracks[0].container = "046007";
  file.tracks[0].descriptorItems =
      Joined({file.tracks[0].descriptorItems, Item(0x3001, Ratio(50, 1)), Item(0x8001, FromHex("00000120 AA"))});
  // Tag 8001 has no fixed meaning. The primer ties it to its 16-byte label, without which the
  // reader could not tell what the item holds.
  file.primer = {"8001 060e2b34 04010101 0e060602 02010000"};
  // The length counts pictures, 3 + 2, and not the two units that are stored.
  file.trackLength = 5;

  MxfSource source = Open(file);
  // The header from the descriptor is put in front of the key pictures only, so that decoding can
  // begin at either group.
  const Track expected = {{0, 0, true, FromHex("00000120 AA 000001B3 07 000001B6 10")},
                          {1, 1, false, FromHex("000001B6 11")},
                          {2, 2, false, FromHex("000001B6 12")},
                          {3, 3, true, FromHex("00000120 AA 000001B3 08 000001B6 13")},
                          {4, 4, false, FromHex("000001B6 14")}};
  ASSERT_EQ(source.ReadAll().at(0), expected);
  EXPECT_EQ(ToHex(ExtradataOf(source.Codec(0))), "00000120AA");
  // The time of picture 4 at 50 pictures a second. That picture depends on those before it, so
  // reading has to resume at picture 3, the key picture of its group.
  source.context->Seek(4 * kSecond / 50, 0, true);
  EXPECT_EQ(source.ReadAll().at(0), Track(expected.begin() + 3, expected.end()));
}

class MxfEncryption : public MxfEssence {
 protected:
  static constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f";
  static constexpr const char* kVector = "f0e0d0c0b0a090807060504030201000";
  // The same identifier stands in each triplet and in the context set of the header, and so ties
  // the two together.
  static constexpr const char* kContextId = "11111111222222223333333344444444";

  Bytes Triplet(const Bytes& plain, size_t plainOffset, uint64_t statedLength) const {
    // Sixteen known bytes go in front of the secret part. Once deciphered, they show whether the
    // key was right.
    Bytes secret = Joined({FromHex("4348554b 4348554b 4348554b 4348554b"), {plain.begin() + plainOffset, plain.end()}});
    // Rounds up to the next multiple of 16 and always adds at least one byte, as the cipher runs
    // without padding of its own: 16 + 50 = 66 becomes 80, and 16 + 80 = 96 becomes 112.
    secret.resize(secret.size() / 16 * 16 + 16);
    const std::string cipher = CommandOutput(std::string("openssl enc -aes-128-cbc -nopad -K ") + kKey + " -iv " +
                                             kVector + " -in " + Quote(folder_.Write("secret", secret)));
    // The check bytes and the secret part are one cipher chain, but the clear bytes are stored
    // between them. A reader has to carry the chain across that gap.
    const Bytes value = Joined({FromHex(kVector),
                                {cipher.begin(), cipher.begin() + 16},
                                {plain.begin(), plain.begin() + plainOffset},
                                {cipher.begin() + 16, cipher.end()}});
    // The stated length is written as given and never compared with the value, so that a test can
    // make it lie.
    return KlvOf("060e2b34 02040101 0d010301 027e0100",
                 Joined({KlvOf("", FromHex(kContextId)), KlvOf("", BigEndian(plainOffset, 8)),
                         KlvOf("", FromHex(ElementKey(0))), KlvOf("", BigEndian(statedLength, 8)), KlvOf("", value)}));
  }

  Bytes EncryptedFile(std::vector<Bytes> triplets) const {
    WrittenFile file{{PictureTrack(std::move(triplets))}};
    // A triplet brings its own key and length, so the writer stores it unwrapped.
    file.tracks[0].isKlv = true;
    file.tracks[0].container = "0b0100";
    file.primer = {"FFF1 060e2b34 01010109 01011511 00000000", "FFF2 060e2b34 01010109 06010102 02000000",
                   "FFF3 060e2b34 01010109 02090301 01000000", "FFF4 060e2b34 01010109 02090301 02000000"};
    file.extraSets =
        KlvOf("060e2b34 02530101 0d010401 02020000",
              Joined({Item(0xFFF1, FromHex(kContextId)), Item(0xFFF2, FromHex("060e2b34 04010107 0d010301 020c0100")),
                      Item(0xFFF3, Bytes(16, 1)), Item(0xFFF4, Bytes(16, 2))}));
    return file.Write();
  }

  // The list names its reel by a relative path, so the test must have written secret.mxf into the
  // same folder before.
  MxfSource OpenWithKey(const std::string& key) const {
    const std::string reel = "<Path>secret.mxf</Path><Key>" + key + "</Key>";
    return MxfSource(folder_.Write("list.kvpx", ClipList(Channel("Video", {reel}))));
  }
};

TEST_F(MxfEncryption, NeedsTheRightKey) {
  // Together with the offsets below, these cover a unit that is all secret, one with 16 clear
  // bytes, and one that is all clear.
  const std::vector<Bytes> plain = {DistinctUnits(1, 50)[0], DistinctUnits(2, 96)[1], DistinctUnits(3, 70)[2]};
  const Path file = folder_.Write(
      "secret.mxf", EncryptedFile({Triplet(plain[0], 0, 50), Triplet(plain[1], 16, 96), Triplet(plain[2], 70, 70)}));
  EXPECT_EQ(PayloadsOf(OpenWithKey(kKey).ReadAll().at(0)), plain);
  EXPECT_EQ(PayloadsOf(OpenWithKey("{00010203-0405-0607-0809-0A0B0C0D0E0F}").ReadAll().at(0)), plain);

  // The open succeeds in all three cases and reading fails at the first packet: with a well-formed
  // but wrong key, with one that lacks its first digit, and with none.
  EXPECT_EQ(OpenWithKey(kVector).ReadAll(E_ACCESSDENIED).at(0), Track());
  EXPECT_EQ(OpenWithKey(kKey + 1).ReadAll(E_ACCESSDENIED).at(0), Track());
  EXPECT_EQ(MxfSource(file).ReadAll(E_ACCESSDENIED).at(0), Track());
}

TEST_F(MxfEncryption, RefusesDamagedTriplets) {
  const Bytes plain = DistinctUnits(1, 40)[0];
  // The second length wraps round to a small number as soon as more than 8 is added to it. The
  // third is one too many: 16 + 40 bytes are padded to 64, which leaves 48 behind the check bytes.
  const Bytes file = EncryptedFile({Triplet(plain, 8, 40), Triplet(plain, 8, UINT64_MAX - 8), Triplet(plain, 0, 49)});
  folder_.Write("secret.mxf", file);
  EXPECT_EQ(PayloadsOf(OpenWithKey(kKey).ReadAll(E_FAIL).at(0)), std::vector<Bytes>{plain});

  // Damage may make the open or any read fail, so no result is expected here. ReadBackOf copies
  // the payload and thereby touches every byte that a packet claims to have.
  ForEachMutation(file, [&](std::span<const uint8_t> damaged) {
    folder_.Write("secret.mxf", damaged);
    const MxfSource source = OpenWithKey(kKey);
    for (ComPtr<MPacket> packet; source.context->ReadPacket(packet, 0) == S_OK;) ReadBackOf(*packet);
  });
}

// The buffers of a pool that memory kept from growing are still as large as those asked for: the read of the next
// package writes as far as its size.
TEST(MxfElementBuffers, StayAsLargeAsAskedWhereAPoolCouldNotGrow) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  mxf::ElementBuffers buffers;
  ASSERT_NE(buffers.Get(0, 100), nullptr);
  {
    // Allocations fail only inside this block, so the request after it can get its memory.
    const FailingAllocations failing(0, 1);
    EXPECT_THROW(buffers.Get(0, 1000), std::bad_alloc);
  }
  // 500 lies between the size that was granted and the one that failed. A pool that noted 1000 but
  // kept its buffers of 100 would hand out one that is too small.
  const AVBufferPtr buffer = buffers.Get(0, 500);
  ASSERT_NE(buffer, nullptr);
  EXPECT_GE(buffer->size, 500u);
}

}  // namespace
}  // namespace drevo::test
