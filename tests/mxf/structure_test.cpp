// Finding the essence: run-in, partitions, index tables, the side index file, and files that are damaged.

#include <fstream>

#include "mxf/file/mxf_file.h"
#include "mxf/file/wrapping.h"
#include "mxf_fixture.h"
#include "mxf_writer.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

// The beginning that the keys of all partition packs share. The byte after it tells the kind: 03
// for a body partition, as below, and 04 for the footer.
constexpr std::string_view kPartitionKey = "060e2b34 02050101 0d010201 01";
constexpr std::string_view kBodyPartitionKey = "060e2b34 02050101 0d010201 0103";

/// Of the KLV at `at`: its key and its length in BER.
size_t KlvHeaderSize(const Bytes& file, size_t at) {
  constexpr size_t kKeySize = 16;
  const uint8_t first = file.at(at + kKeySize);
  // With the high bit set, the low seven bits of the first length byte count the bytes that
  // follow: 83 gives 16 + 1 + 3 = 20. Otherwise that byte is the length itself, and the header has
  // 17.
  return kKeySize + 1 + (first & 0x80 ? first & 0x7f : 0);
}

// Leaves no pointer to the footer, neither at the end of the file nor in the header partition
// pack. The field lies behind 20 bytes of key and length and 24 bytes of other fields, so the file
// must begin with the pack, without a run-in.
void ForgetFooter(Bytes& file) {
  constexpr size_t kFooterPartitionField = 20 + 24;
  RemoveRandomIndexPack(file);
  std::fill_n(file.begin() + kFooterPartitionField, 8, 0);
}

TEST(MxfStructure, GivesTheSamePacketsHoweverThePartitionsAreFound) {
  const Bytes original = ReadBytes(LongGopClip(750));
  // With fewer partitions the variants below would have little to find.
  ASSERT_EQ(FindAll(original, kBodyPartitionKey).size(), 3u);
  const std::vector<Track> expected = MxfSource(LongGopClip(750)).ReadAll();
  ASSERT_EQ(expected.at(0).size(), 750u);

  // 06 is also the first byte of a key, so each byte of the run-in looks like the start of one.
  const auto addRunIn = [](Bytes& file) { file.insert(file.begin(), 100, 0x06); };
  // The flags are those of Windows for unbuffered and for sequential access. Unbuffered reads must
  // begin and end at sector boundaries, and the run-in of 100 bytes moves the structures of the
  // file off them.
  const std::tuple<const char*, std::function<void(Bytes&)>, const char16_t*> variants[] = {
      {"run-in", addRunIn, u""},
      {"walk", RemoveRandomIndexPack, u""},
      {"scan", ForgetFooter, u""},
      {"unbuffered", addRunIn, u"mxf.open_file_flags=536870912"},
      {"sequential", [](Bytes&) {}, u"mxf.open_file_flags=134217728"},
  };
  const ScratchDir folder;
  for (const auto& [name, patch, options] : variants) {
    // Each variant patches a fresh copy, so that the changes do not add up.
    Bytes file = original;
    patch(file);
    EXPECT_TRUE(MxfSource(folder.Write("patched.mxf", file), options).ReadAll() == expected) << name;
  }
}

TEST(MxfStructure, IndexesIntraEssenceThatHasNoIndexThroughAllPartitions) {
  const Path clip =
      MakeClip({.name = "intra.mxf", .options = "-c:v mpeg2video -g 1", .frames = 260, .audioChannels = 2});
  Bytes file = ReadBytes(clip);
  PatchAll(file, "3F06 0004 00000002", "3F06 0004 00000000");
  const ScratchDir folder;
  std::vector<Track> expected = MxfSource(clip).ReadAll();
  EXPECT_TRUE(MxfSource(folder.Write("no_index.mxf", file)).ReadAll() == expected);

  // Cut within the sound behind the last picture, it keeps that picture, and the part of the sound that it holds.
  const size_t sound = FindAll(file, "060e2b34 01020101 0d010301 16").back();
  // Leaves 100 bytes of the last sound element, counted from its key.
  file.resize(sound + 100);
  ASSERT_EQ(expected.size(), 2u);
  // The key and the length are part of those 100 bytes: with a header of 20, 80 bytes of sound
  // remain.
  expected[1].back().payload.resize(100 - KlvHeaderSize(file, sound));
  EXPECT_TRUE(MxfSource(folder.Write("cut.mxf", file)).ReadAll() == expected);
  // Cut within the last picture, it has one package less.
  file.resize(FindAll(file, "060e2b34 01020101 0d010301 15").back() + 100);
  // The cut picture is dropped whole, unlike cut sound, and the sound of its package lay behind
  // the cut. This also removes the payload that was shortened above.
  expected[0].pop_back();
  expected[1].pop_back();
  EXPECT_TRUE(MxfSource(folder.Write("cut.mxf", file)).ReadAll() == expected);
}

TEST(MxfStructure, ReadsThePicturesThatAFileCutShortHoldsBeyondItsIndex) {
  // 260 frames make two body partitions: the second indexes the first, and nothing indexes the pictures in it.
  const Path clip =
      MakeClip({.name = "intra.mxf", .options = "-c:v mpeg2video -g 1", .frames = 260, .audioChannels = 2});
  const Bytes whole = ReadBytes(clip);
  const std::vector<Track> all = MxfSource(clip).ReadAll();
  ASSERT_EQ(all.size(), 2u);
  ASSERT_EQ(all[0].size(), 260u);
  const ScratchDir folder;
  // `sounds` counts the last one whole; of a sound that the cut falls in, the part that the file holds is read.
  const auto cutAt = [&](std::string_view key, size_t pictures, size_t sounds) {
    // Counted from 0, so this is the 256th element, which lies in the second body partition, and
    // 255 whole ones stand before it.
    const size_t at = FindAll(whole, key).at(255);
    const Path path = folder.Write("cut.mxf", std::span(whole).first(at + 100));
    MxfSource source(path);
    const std::vector<Track> tracks = source.ReadAll();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_TRUE(tracks[0] == Track(all[0].begin(), all[0].begin() + pictures)) << tracks[0].size();
    Track held(all[1].begin(), all[1].begin() + sounds);
    // Only a cut within the sound asks for 256 sounds, and the last of them is then the element at
    // `at`, of which 100 bytes with its header are left.
    if (sounds > 255) held.back().payload.resize(100 - KlvHeaderSize(whole, at));
    EXPECT_TRUE(tracks[1] == held) << tracks[1].size();
    // The duration too must count the pictures that no index covers, but not one that is cut.
    EXPECT_EQ(source.Stream(0).duration, pictures);
  };
  {
    SCOPED_TRACE("within a picture");
    // The picture that is cut does not count, and its sound is lost with it: 255 of each.
    cutAt("060e2b34 01020101 0d010301 15", 255, 255);
  }
  {
    SCOPED_TRACE("within the sound behind a picture");
    // The picture before the cut is whole and stays, with the beginning of its sound: 256 of each.
    cutAt("060e2b34 01020101 0d010301 16", 256, 256);
  }

  // Long groups beyond the index tell their order themselves: each picture shows where it shows in the whole file.
  const Path longGroups = LongGopClip(260);
  const Bytes groups = ReadBytes(longGroups);
  const std::vector<Track> wholeGroups = MxfSource(longGroups).ReadAll();
  ASSERT_EQ(wholeGroups.at(0).size(), 260u);
  // Key frames are stored at 10, 22 and so on, thus also at 250, which shows at 252. With 251
  // pictures this key frame is the last and both B pictures that show before it are gone, with 252
  // one of them is there, and with 255 a later B picture is missing.
  for (const size_t pictures : {255, 252, 251}) {
    const Path path = folder.Write(
        "groups.mxf", std::span(groups).first(FindAll(groups, "060e2b34 01020101 0d010301 15").at(pictures)));
    const std::vector<Track> tracks = MxfSource(path).ReadAll();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_TRUE(tracks[0] == Track(wholeGroups[0].begin(), wholeGroups[0].begin() + pictures)) << pictures;
  }
}

TEST(MxfStructure, CountsAConstantBitRateOverAllPartitionsAndMeasuresItsPackages) {
  WrittenFile file{{PictureTrack(DistinctUnits(11, 100)), SoundTrack(DistinctUnits(11, 60))}};
  // 11 units make partitions of 4, 4 and 3, so the reader has to carry its count across two
  // boundaries, and the last partition is shorter than the others.
  file.unitsPerPartition = 4;
  const ScratchDir folder;
  // The second size is wrong.
  for (const uint32_t stated : {200, 300}) {
    // With 20 bytes of key and length for each element, a package has 20 + 100 + 20 + 60 = 200
    // bytes. With 300 the second package would be sought within the second one's data, so the size
    // must come from the packages themselves.
    file.editUnitByteCount = stated;
    const std::vector<Track> tracks = MxfSource(folder.Write("cbr.mxf", file.Write())).ReadAll();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(PayloadsOf(tracks[0]), file.tracks[0].units);
    EXPECT_EQ(PayloadsOf(tracks[1]), file.tracks[1].units);
  }
}

TEST(MxfStructure, ReadsPacksAndSegmentsThatAreLongerThanTheyUsuallyAre) {
  WrittenFile file{{PictureTrack(DistinctUnits(9, 100)), SoundTrack(DistinctUnits(9, 60))}};
  file.unitsPerPartition = 3;
  file.editUnitByteCount = 200;
  // The file is captured by reference and written anew in each call, so what is changed between
  // the calls takes effect.
  const auto expect = [&](const char* what) {
    const ScratchDir folder;
    const std::vector<Track> tracks = MxfSource(folder.Write("long.mxf", file.Write())).ReadAll();
    ASSERT_EQ(tracks.size(), 2u) << what;
    EXPECT_EQ(PayloadsOf(tracks[0]), file.tracks[0].units) << what;
    EXPECT_EQ(PayloadsOf(tracks[1]), file.tracks[1].units) << what;
  };
  // A file with many tracks lists many essence containers.
  file.labelRepeats = 40;
  // Two tracks times 40 are 80 labels of 16 bytes, which makes each pack about 1,280 bytes long.
  expect("long packs");
  // The segment of a body partition comes in the read of its pack.
  file.labelRepeats = 1;
  // The count in the pack now ends 8 bytes before the segment does, so the segment's own length
  // has to decide how much is read.
  file.indexBytesMissing = 8;
  expect("segments longer than counted");
}

// A package is read once for all its tracks, however far apart they read, and keeps only what they have not taken.
// ffmpeg's OP-Atom wraps by the clip under a label that says by the frame. DV of 144,000 bytes a frame in all.
TEST(MxfWrapping, IsWhatTheFileHoldsWhereTheLabelSaysByTheFrame) {
  constexpr mxf::ULPattern kDvByFrame = "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.02.02.01";
  constexpr mxf::ULPattern kDvByClip = "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.02.02.02";
  constexpr mxf::ULPattern kWaveByFrame = "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.06.01.00";
  constexpr mxf::ULPattern kMpeg2ByFrame = "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.04.60.01";
  // The first number is the length of the first element, the second the distance from the first
  // edit unit to the third. Two frames of DV take 288,000 bytes, or 288,040 with 20 bytes of key
  // and length each, and 25 frames take 3,600,000. For mono sound of 16 bits two samples take 4
  // bytes. An element longer than that distance holds more than one edit unit, unless other signs
  // speak against it.
  const std::tuple<const char*, mxf::ULPattern, mxf::EssenceLayout, bool> cases[] = {
      {"25 frames in one element", kDvByFrame, {3'600'000, 288'000}, true},
      {"an element a frame, the first one's length damaged", kDvByFrame, {3'600'000, 288'040, true}, false},
      {"a second of mono samples, indexed by the sample", kWaveByFrame, {96'000, 4}, true},
      {"an element a frame", kDvByFrame, {144'000, 288'040, true}, false},
      {"an index whose size leaves out each element's key and length", kDvByFrame, {144'000, 288'000}, false},
      {"one frame", kDvByFrame, {144'000, std::nullopt}, false},
      {"a system item first", kDvByFrame, {std::nullopt, 288'000}, false},
      {"pictures that are read by the frame alone", kMpeg2ByFrame, {3'600'000, 288'000}, false},
      {"a label that says by the clip", kDvByClip, {}, true},
  };
  for (const auto& [what, label, layout, byClip] : cases)
    EXPECT_EQ(mxf::IsWrappedByClip(label.Label(), layout), byClip) << what;
}

// Cut short, ffmpeg's OP-Atom file of DV lost the index that went with its footer: its element still holds its frames,
// each of the size that the first announces, and those that it holds whole are its edit units.
TEST(MxfWrapping, FindsTheFramesOfDVByTheClipThatLostItsIndex) {
  constexpr size_t kFrameBytes = 144'000;
  const Path clip = MakeClip(
      {.name = "atom_dv.mxf", .options = "-c:v dvvideo -f mxf_opatom", .frames = 10, .width = 720, .height = 576});
  const std::vector<Track> whole = MxfSource(clip).ReadAll();
  ASSERT_EQ(whole.size(), 1u);
  // Both cuts below must leave out frames that the whole file has.
  ASSERT_EQ(whole[0].size(), 10u);
  const Bytes bytes = ReadBytes(clip);
  const size_t element = FindAll(bytes, "060e2b34 01020101 0d010301 18").at(0);
  // The frames follow each other from here without keys between them, so frame n begins n *
  // 144,000 bytes further on.
  const size_t value = element + KlvHeaderSize(bytes, element);
  const ScratchDir folder;
  for (const size_t frames : {2, 7}) {
    // The 1,000 bytes more are the beginning of another frame, which must not become an edit unit.
    // For 2 frames the cut falls 289,000 bytes behind the start of the value.
    const Path cut = folder.Write("cut.mxf", std::span(bytes).first(value + frames * kFrameBytes + 1000));
    MxfSource source(cut);
    const std::vector<Track> tracks = source.ReadAll();
    ASSERT_EQ(tracks.size(), 1u) << frames;
    EXPECT_TRUE(tracks[0] == Track(whole[0].begin(), whole[0].begin() + static_cast<ptrdiff_t>(frames))) << frames;
    EXPECT_EQ(source.Stream(0).duration, static_cast<int64_t>(frames));
  }
}

// The first element's length claims the whole clip, but the second edit unit begins with a key where its index puts it.
TEST(MxfWrapping, StaysByTheFrameWhereTheFirstElementIsTooLong) {
  constexpr size_t kUnits = 3, kUnitBytes = 3840, kKlvHeader = 20;
  const std::vector<Bytes> units = DistinctUnits(kUnits, kUnitBytes);
  // The index tells the true distance of 20 + 3,840 = 3,860 bytes, so unit 1 begins with its key
  // at 3,860 and unit 2 at 7,720, counted from the first element.
  Bytes bytes = WrittenFile{.tracks = {SoundTrack(units)}, .editUnitByteCount = kKlvHeader + kUnitBytes}.Write();
  // Behind the 16 bytes of the key and the byte that says how many length bytes follow.
  const size_t length = FindAll(bytes, ElementKey(0)).at(0) + 16 + 1;
  // Claims 3 * 3,840 = 11,520 bytes. The new length fills the same three bytes, so nothing in the
  // file moves.
  std::ranges::copy(BigEndian(kUnits * kUnitBytes, 3), bytes.begin() + length);
  const ScratchDir folder;
  mxf::CMXFFile file;
  ASSERT_EQ(file.Open(folder.Write("long.mxf", bytes).u16string()), S_OK);
  // Starts at 1, because the element of unit 0 is the one with the wrong length.
  for (size_t unit = 1; unit < kUnits; ++unit) {
    const ComPtr<MPacket> packet = MPacket::Create();
    ASSERT_EQ(file.ReadElement(file.Tracks().at(0), static_cast<int64_t>(unit), 0, packet->Av()), S_OK);
    EXPECT_TRUE(ReadBackOf(*packet).payload == units[unit]) << unit;
  }
}

TEST(MxfStructure, KeepsPackagesForTheTracksBehindAndNothingThatWasRead) {
  const WrittenFile file{{PictureTrack(DistinctUnits(30, 100)), SoundTrack(DistinctUnits(30, 60))}};
  const ScratchDir folder;
  const Path path = folder.Write("cached.mxf", file.Write());
  const Bytes original = ReadBytes(path);
  MxfSource source(path);
  // The pictures are read 12 units ahead of the sound, so that many packages wait for the other
  // track.
  constexpr int kAhead = 12;
  std::vector<AVPacketPtr> pictures;
  for (int unit = 0; unit < kAhead; ++unit) {
    pictures.push_back(MakeAVPacket());
    ASSERT_EQ(source.context->ReadTrackPacket(0, *pictures.back()), S_OK) << unit;
  }

  // The sound behind the pictures must come from memory.
  WriteBytes(path, Bytes(original.size()));
  const AVPacketPtr sound = MakeAVPacket();
  for (int unit = 0; unit < kAhead; ++unit) {
    ASSERT_EQ(source.context->ReadTrackPacket(1, *sound), S_OK) << unit;
    EXPECT_EQ(Bytes(sound->data, sound->data + sound->size), file.tracks[1].units[unit]) << unit;
    // The packet is the only holder of what it took.
    EXPECT_EQ(av_buffer_get_ref_count(sound->buf), 1) << unit;
    av_packet_unref(sound.get());
    // Once both tracks have taken their parts, the picture too has no other holder, so the reader
    // has let go of it.
    EXPECT_EQ(av_buffer_get_ref_count(pictures[unit]->buf), 1) << unit;
  }

  // A step back reads again what was taken.
  WriteBytes(path, original);
  source.context->Seek(2 * kSecond / 25, 0, true);
  const std::vector<Track> tracks = source.ReadAll();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(PayloadsOf(tracks[0]), std::vector(file.tracks[0].units.begin() + 2, file.tracks[0].units.end()));
  EXPECT_EQ(PayloadsOf(tracks[1]), std::vector(file.tracks[1].units.begin() + 2, file.tracks[1].units.end()));
}

TEST(MxfStructure, TakesEachIndexSegmentOnceWhateverTheFooterRepeats) {
  const Path clip = LongGopClip(750);
  const Bytes original = ReadBytes(clip);
  const std::vector<size_t> segments = FindAll(original, "060e2b34 02530101 0d010201 01100100");
  ASSERT_EQ(segments.size(), 3u);
  const auto segment = [&](size_t i) {
    // The key and the first length byte make 17 bytes, and the three after them hold the length of
    // the value. The segment therefore has 20 bytes more than they say.
    const size_t size = 20 + BigEndianReader(std::span(original).subspan(segments[i] + 17)).U24();
    return Bytes(original.begin() + segments[i], original.begin() + segments[i] + size);
  };

  const ScratchDir folder;
  // The first footer repeats a segment that a body partition already holds; the second holds all
  // three, out of order.
  for (const Bytes& index : {Joined({segment(1), segment(2)}), Joined({segment(2), segment(0), segment(1)})}) {
    // The last segment is the footer's own. The file is cut before it, which also drops what
    // followed, and the new segments take its place.
    Bytes file = Joined({{original.begin(), original.begin() + segments[2]}, index});
    constexpr size_t kIndexByteCountField = 20 + 40;
    const size_t footer = FindAll(file, std::string(kPartitionKey) + "04").back();
    // The footer pack must state the new size of its segments. The field lies behind 20 bytes of
    // key and length and 40 bytes of other fields.
    std::ranges::copy(BigEndian(index.size(), 8), file.begin() + footer + kIndexByteCountField);
    MxfSource source(folder.Write("repeated.mxf", file));
    EXPECT_TRUE(source.ReadAll() == MxfSource(clip).ReadAll());
    // Segments that were counted twice would make the file longer than its 750 pictures.
    EXPECT_EQ(source.Stream(0).duration, 750);
  }
}

std::vector<Bytes> ReadPictures(const Path& path, const mxf::OpenOptions& options) {
  mxf::CMXFFile file;
  if (file.Open(path.u16string(), options) != S_OK) return {};
  std::vector<Bytes> pictures;
  for (int64_t unit = 0; unit < file.EditUnitCount(); ++unit) {
    const ComPtr<MPacket> packet = MPacket::Create();
    file.ReadElement(file.Tracks().at(0), unit, 0, packet->Av());
    pictures.push_back(ReadBackOf(*packet).payload);
    // One more byte carries both offsets, so that comparing the results also compares the index. A
    // key frame offset of -3 and a temporal offset of 1 give 13; negative sums wrap, -36 to 220.
    pictures.back().push_back(static_cast<uint8_t>(file.GetKeyFrameOffset(unit) + 16 * file.GetTemporalOffset(unit)));
  }
  return pictures;
}

TEST(MxfSideIndex, SparesTheSearchOfAFileWithManyPartitions) {
  Bytes bytes = ReadBytes(MakeWithFfmpeg("many.mxf", "-f lavfi -i testsrc=s=16x16:d=92 -c:v mpeg2video -g 10 -bf 2"));
  // Without the pack at the end, the partitions have to be searched for, which is the work that
  // the side file saves.
  RemoveRandomIndexPack(bytes);
  const ScratchDir folder;
  const Path media = folder.Write("media/many.mxf", bytes);
  const std::vector<Bytes> expected = ReadPictures(media, {});
  // 92 seconds at 25 pictures a second.
  ASSERT_EQ(expected.size(), 2300u);
  // Without the option, reading must leave nothing beside the media file.
  EXPECT_FALSE(exists(folder / "media/many.mxf.kvaf"));

  const mxf::OpenOptions beside{.useSideFile = true};
  const mxf::OpenOptions elsewhere{.useSideFile = true, .sideFileFolder = folder.Root().u16string()};
  EXPECT_TRUE(ReadPictures(media, beside) == expected);
  EXPECT_TRUE(ReadPictures(media, elsewhere) == expected);
  Bytes side = ReadBytes(folder / "many.mxf.kvaf");
  // The content does not depend on the folder it is written to.
  EXPECT_EQ(side, ReadBytes(folder / "media/many.mxf.kvaf"));
  EXPECT_EQ(ToHex(std::span(side).first(24)), "4B5641460100000000000000000000002801000000000000");

  // From here on only the side file knows the partitions.
  PatchAll(bytes, kBodyPartitionKey, "00");
  WriteBytes(media, bytes);
  EXPECT_TRUE(ReadPictures(media, beside) == expected);
  ForEachMutation(side,
                  [&](std::span<const uint8_t> damaged) {
                    folder.Write("many.mxf.kvaf", damaged);
                    mxf::CMXFFile file;
                    // A damaged side file may be refused or may lead to a file without tracks;
                    // both are fine here. What opens is read at its last edit unit, which relies
                    // on the whole index.
                    if (file.Open(media.u16string(), elsewhere) != S_OK || file.Tracks().empty()) return;
                    file.ReadElement(file.Tracks()[0], file.EditUnitCount() - 1, 0, MPacket::Create()->Av());
                  },
                  {.count = 100});
  // One changed byte near the start makes the side file unusable. As the media file alone no
  // longer shows its partitions, the result must differ from the expected one.
  side[4] = 2;
  folder.Write("many.mxf.kvaf", side);
  EXPECT_TRUE(ReadPictures(media, elsewhere) != expected);

  const Path few = folder.Copy(LongGopClip());
  EXPECT_EQ(ReadPictures(few, beside).size(), 30u);
  // Even with the option on, a file of few partitions gets no side file.
  EXPECT_FALSE(exists(Path(few.string() + ".kvaf")));
}

TEST(MxfOpen, EndsAtItsDeadlineAtAnAbortAndAtAWriter) {
  const ScratchDir folder;
  const Path clip = folder.Copy(LongGopClip());
  const ComPtr<MContextMXF> context = MContextMXF::Create();
  EXPECT_EQ(context->OpenParser(clip.u16string(), 0, Deadline(0ms)), kErrTimeout);
  context->SetAbort(true);
  EXPECT_EQ(context->Open(clip.u16string(), nullptr), E_ABORT);
  // The abort stays in force until it is taken back, and the calls below would fail with it.
  context->SetAbort(false);
  {
    // Opened for appending, because a plain output stream would empty the clip that is still
    // needed. It closes at the end of the block, before the next open.
    const std::ofstream writer(clip, std::ios::app);
    // The refusal is expected only where the system can tell that someone is writing.
    if (IsBeingWritten(clip.u16string()) == Writing::kYes) {
      EXPECT_EQ(mxf::CMXFFile().Open(clip.u16string()), kErrSharingViolation);
    }
  }

  EXPECT_EQ(context->OpenParser(clip.u16string(), 0), S_OK);
  remove(clip);
  EXPECT_EQ(context->Open(clip.u16string(), nullptr), S_OK) << "the same path is not parsed again";
  const AVPacketPtr packet = MakeAVPacket();
  // The clip has one picture and one sound track, so 2 is the first index beyond them.
  EXPECT_EQ(context->ReadTrackPacket(2, *packet), E_INVALIDARG);
  EXPECT_EQ(context->ReadTrackPacket(1, *packet), S_OK);
  // 48,000 samples a second over 25 units are 1,920 samples, each of two channels with 2 bytes.
  EXPECT_EQ(packet->size, 1920 * 4);
}

TEST(MxfSeek, FarBeyondTheEndFindsTheLastUnitOfAFileThatHasShrunk) {
  const ScratchDir folder;
  const WrittenFile file{{PictureTrack(DistinctUnits(10, 80))}};
  const Path path = folder.Write("shrinking.mxf", file.Write());
  MxfSource source(path);
  // The file shrinks after the open, so the reader still counts 10 units. Each takes 20 + 80 = 100
  // bytes, so units 7, 8 and 9 are lost and 6 is the last that can be read.
  resize_file(path, file_size(path) - 3 * 100);
  source.context->Seek(100 * kSecond, 0, false);
  EXPECT_EQ(PayloadsOf(source.ReadAll().at(0)), std::vector<Bytes>{file.tracks[0].units[6]});
}

// Five pictures of 16 by 16, so that much of the file is structure and damage often hits it.
Path TinyClip() { return MakeWithFfmpeg("tiny.mxf", "-f lavfi -i testsrc=s=16x16:d=0.2 -c:v mpeg2video -g 3 -bf 1"); }

TEST(MxfDamage, NeverCrashesOrHangs) {
  WrittenFile written{{PictureTrack(DistinctUnits(6, 20)), SoundTrack(DistinctUnits(6, 12))}, "0d010201 01010900", 2};
  WrittenFile constant = written;
  // The true size of a package, 20 + 20 + 20 + 12 bytes, so the undamaged file is read by its
  // constant size.
  constant.editUnitByteCount = 72;
  WrittenFile clipWrapped{{SoundTrack(DistinctUnits(1, 400))}};
  clipWrapped.tracks[0].container = "060200";

  const ScratchDir folder;
  // The list names the damaged file, so the same damage is also met through a playlist. It is
  // written once, while the file it names changes with each mutation.
  const Path list = folder.Write("list.kvpx", ClipList(Channel("Audio", {"<Path>damaged.mxf</Path>"})));
  int opened = 0;
  for (const Bytes& valid : {ReadBytes(TinyClip()), written.Write(), constant.Write(), clipWrapped.Write()}) {
    ForEachMutation(valid,
                    [&](std::span<const uint8_t> damaged) {
                      // Building this list writes the damaged file before the first pass, so both
                      // passes read the same bytes.
                      for (const Path& path : {folder.Write("damaged.mxf", damaged), list}) {
                        MxfSource source(path, u"mxf.s377_metadata=true");
                        opened += source.opened == S_OK;
                        // The start, a place within, two units before the end, and far beyond it.
                        for (const Time time : {Time{0}, kSecond / 10, Time{-2}, Time{INT64_MAX}}) {
                          source.context->Seek(time, 0, true);
                          for (ComPtr<MPacket> packet; source.context->ReadPacket(packet, 0) == S_OK;)
                            ReadBackOf(*packet);
                        }
                      }
                    },
                    {.count = 200});
  }
  // If nearly all damaged files were refused at the open, the seeks and reads above would hardly
  // be tested.
  EXPECT_GT(opened, 150) << "the damage must reach beyond the open";
}

}  // namespace
}  // namespace drevo::test
