// What the header metadata becomes: timecode, the range of the material, property texts and XML.

#include <set>

#include "mxf/file/mxf_file.h"
#include "mxf/metadata/metadata_text.h"
#include "mxf_fixture.h"
#include "mxf_writer.h"
#include "platform/text/utf.h"

namespace drevo::test {
namespace {

TEST(MxfMetadata, TheStartTimecodeComesBackAsItWasGiven) {
  // One timecode drops frames, which the semicolon marks, and the other does not. The separator
  // has to come back as well as the digits.
  for (const auto& [timecode, rate] : {std::pair{"01:00:00;00", "30000/1001"}, {"10:20:30:24", "25"}}) {
    const MxfSource source(MakeClip({.name = "timecode.mxf",
                                     .options = "-c:v mpeg2video -timecode " + Quote(timecode),
                                     .frames = 2,
                                     .rate = rate}));
    ASSERT_EQ(source.opened, S_OK);
    const AVDictionaryEntry* entry =
        av_dict_get(source.context->GetFormatContext()->Get()->metadata, "timecode", {}, 0);
    // A missing entry compares as empty text, so it fails the test instead of passing a null
    // pointer on.
    EXPECT_STREQ(entry ? entry->value : "", timecode);
  }
}

TEST(MxfMetadata, OnlyTheMaterialIsDelivered) {
  WrittenFile file{{PictureTrack(DistinctUnits(10, 8)), SoundTrack(DistinctUnits(10, 4))}};
  // Ten units are stored. The material starts at the third and takes five, so units 2 to 6 are
  // delivered.
  file.origin = 2;
  file.materialLength = 5;
  const ScratchDir folder;
  const Path path = folder.Write("trimmed.mxf", file.Write());

  MxfSource source(path);
  const std::vector<Track> tracks = source.ReadAll();
  ASSERT_EQ(tracks.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(PayloadsOf(tracks[i]), std::vector(file.tracks[i].units.begin() + 2, file.tracks[i].units.begin() + 7));
    // Time starts at the first unit of the material, not at the first one stored.
    EXPECT_EQ(tracks[i].at(0).pts, 0);
    EXPECT_EQ(source.Stream(i).duration, 5);
  }
  // Five units at 25 a second are 0.2 seconds, in the microseconds that FFmpeg counts a
  // container's duration in.
  EXPECT_EQ(source.context->GetFormatContext()->Get()->duration, 200'000);
  // With the option off the range is ignored and all ten units arrive.
  EXPECT_EQ(MxfSource(path, u"mxf.fp500_offset=false").ReadAll().at(0).size(), 10u);
}

TEST(MxfMetadata, TheLastPictureOfTheMaterialMayBeStoredBehindItsEnd) {
  Bytes file = ReadBytes(LongGopClip());
  // Tag 0202 with its length of 8 is the duration of a sequence. It falls from 0x1E, 30 frames, to
  // 6 wherever it occurs, while the essence stays complete.
  PatchAll(file, "0202 0008 000000000000001E", "0202 0008 0000000000000006");
  const ScratchDir folder;
  // Packets arrive in decoding order, so a set compares which pictures came and not when.
  std::set<int64_t> shown;
  const Track pictures = MxfSource(folder.Write("short.mxf", file)).ReadAll().at(0);
  for (const ReadBack& packet : pictures) shown.insert(packet.pts);
  // Seven pictures for a length of six. With two B pictures between the others, storage runs 0 3 1
  // 2 6 4 5: picture 5 is the seventh stored, and it needs picture 6, which lies behind the end.
  EXPECT_EQ(shown, (std::set<int64_t>{0, 1, 2, 3, 4, 5, 6}));
}

class MxfMetadataText : public testing::Test {
 protected:
  MxfMetadataText() {
    WrittenFile written{{PictureTrack({{1}}), SoundTrack({{1, 2}})}};
    written.company = u"Smith & <Sons>";
    // Only the source package gets this origin. The tracks of the material package keep 0, so the
    // two can be told apart by their text.
    written.origin = 7;
    // Every sequence now names itself twice as its own component. A search or an export that
    // followed such references blindly would never end.
    written.cyclic = true;
    written.tracks[1].descriptorItems =
        Joined({written.tracks[1].descriptorItems, Item(0x3D32, FromHex("060e2b34 0401010b 04020210 03010100"))});
    folder_.Write("text.mxf", written.Write());
  }

  const ScratchDir folder_;
  const Path path_ = folder_ / "text.mxf";
};

TEST_F(MxfMetadataText, PropertiesAreFoundByTheirPaths) {
  mxf::CMXFFile file;
  ASSERT_EQ(file.Open(path_.u16string()), S_OK);
  // A path may name the set and the property or the property alone. Plain "Origin" finds the 0 of
  // the material package, which is written first, and case does not matter.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"SourcePackage::Origin", "7\n"},
      {u"Origin", "0\n"},
      {u"preface::lastmodifieddate", "2024/02/29 23:59:01.0249"},
      {u"::whatever", "2024/02/29 23:59:01.0249"},
      {u"Identification::CompanyName", "Smith & <Sons>"},
      {u"ProductVersion", "1.2.3.4.5\n"},
      {u"TimelineTrack::EditRate", "25/1\n"},
      {u"EssenceContainers", "urn:oid:1.2.52.4.1.1.1.13.1.3.1.2.12.1.0|\nurn:oid:1.2.52.4.1.1.1.13.1.3.1.2.6.1.0\n"},
      {u"ChannelAssignment", "urn:oid:1.2.52.4.1.1.11.4.2.2.16.3.1.1.0\n"},
      {u"Packages", "Undefined Tag (Packages, 0x1901)"},
      {u"Sequence::Origin::Nothing", "none"},
      {u"", "none"},
  };
  for (const auto& [path, text] : cases) {
    // "none" stands for a path that leads to no text at all, which keeps it apart from a property
    // whose text is empty.
    EXPECT_EQ(ToUtf8(GetPropertyText(file.Metadata(), path).value_or(u"none")), text) << ToUtf8(path);
  }
}

TEST_F(MxfMetadataText, AllIsPublishedAsXmlOnRequest) {
  const std::u16string preface = u"info::s377mMux:MetadataSets::s377mGroups:Preface::";
  // Without the option the open must leave nothing behind under "info".
  EXPECT_FALSE(GetNode(MxfSource(path_).options, u"info"));

  const MxfSource source(path_, u"mxf.s377_metadata=true");
  const auto textAt = [&](const std::u16string& path) {
    const XMLNodePtr node = GetNode(source.options, preface + path);
    // A missing node becomes "none", so a wrong path shows up as a failed comparison.
    return node ? ToUtf8(node->GetText()) : "none";
  };
  const std::u16string identification = u"s335mElements:IdentificationList::s377mGroups:Identification::";
  EXPECT_EQ(textAt(identification + u"s335mElements:CompanyName"), "Smith & <Sons>");
  // The version is written as the five numbers 1 to 5, and this is the last of them.
  EXPECT_EQ(textAt(identification + u"s335mElements:ProductVersion::s377mTypes:Release"), "5");
  EXPECT_EQ(textAt(u"s335mElements:LastModifiedDate::s377mTypes:Year"), "2024");
  EXPECT_EQ(textAt(u"s335mElements:ContentStorageObject::s377mGroups:ContentStorage::s335mElements:Packages::"
                   u"s377mGroups:SourcePackage::s335mElements:PackageTracks::s377mGroups:TimelineTrack::"
                   u"s335mElements:EditRate::s377mTypes:Numerator"),
            "25");
  // The identifier is written as 00112233 4455 6677, and the text turns each of these three groups
  // round. The comparison stops before the last two bytes, which count the sets written ahead of
  // the preface.
  EXPECT_TRUE(Get(source.options, preface + u"s335mElements:InstanceID", u"")
                  .starts_with(u"urn:uuid:33221100-5544-7766-8899-AABB0000"));
}

}  // namespace
}  // namespace drevo::test
