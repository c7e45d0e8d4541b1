// Clip-wrapped files, and the lists and sets that join files.

#include <cmath>

#include "mxf_fixture.h"
#include "mxf_writer.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

// Six pictures last 9609.6 samples, so the sound files run on well after the picture ends.
constexpr int kFrames = 6;
constexpr size_t kSamples = 16'100;  // A little over ten frames.

// Files with different first numbers hold different pictures, which lets the spanned recording
// tell its two clips apart.
Path DvAtom(int firstNumber = 0) {
  return MakeClip({.name = "atom.mxf",
                   .options = "-c:v dvvideo -pix_fmt yuv411p -timecode '02:00:00;00' -f mxf_opatom",
                   .frames = kFrames,
                   .width = 720,
                   .height = 480,
                   .rate = "30000/1001",
                   .firstNumber = firstNumber});
}

// The pitch tells the channels apart: 440 and 700 Hz give different samples for the same length.
Path SoundAtom(int hertz) {
  return MakeWithFfmpeg("atom.mxf", "-f lavfi -i sine=" + std::to_string(hertz) + ":r=48000 -af atrim=end_sample=" +
                                        std::to_string(kSamples) + " -c:a pcm_s16le -f mxf_opatom");
}

// `ffmpeg` wraps these by the clip, and labels them as wrapped by the frame.

Bytes PictureFile(int firstNumber = 0) {
  Bytes file = ReadBytes(DvAtom(firstNumber));
  // The seventh byte of the label is read from the file instead of being assumed. Only the byte
  // after it changes, from 01 to 02, which labels the file as wrapped by the clip; the file keeps
  // its length.
  const size_t label = FindAll(file, "0d010301 0202").at(0);
  const std::string mapped = ToHex(std::span(file).subspan(label, 7));
  PatchAll(file, mapped + "01", mapped + "02");
  return file;
}

/// As a camera's, its material package tells of pictures at 30000/1001.
Bytes SoundFile(int hertz) {
  Bytes file = ReadBytes(SoundAtom(hertz));
  PatchAll(file, "0d010301 02060100", "0d010301 02060200");
  // Changes the first match alone; offset 8 is the 02 in the pattern.
  file[FindAll(file, "04010101 01030202 02000000").at(0) + 8] = 1;
  // The pattern is a tag, the length 8 and the rate 48000/1. Skipping the 4 bytes of tag and
  // length lets the new ratio overwrite just the value, so nothing after it moves.
  std::ranges::copy(Ratio(30000, 1001), file.begin() + FindAll(file, "4B01 0008 0000BB80 00000001").at(0) + 4);
  return file;
}

// Builds the description of a card's clip, with a byte order mark in front and blanks around the
// clip name that a reader has to put up with. Without a connection the whole relation is left out.
std::string CardClip(const std::string& name, const std::string& essences, const std::string& connection = "") {
  const std::string relation =
      "<Relation><GlobalShotID>1</GlobalShotID><Connection>" + connection + "</Connection></Relation>";
  return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main>\n <ClipContent>\n  <ClipName> " + name +
         " </ClipName>\n  <EssenceList>" + essences + "</EssenceList>" + (connection.empty() ? "" : relation) +
         "</ClipContent></P2Main>";
}

std::string Link(const std::string& relation, const std::string& name) {
  return "<" + relation + "><ClipName>" + name + "</ClipName></" + relation + ">";
}

// Lays out a card with one picture file and two sound files, whose names add the channel number 00
// or 01 to the clip's. The tests open it from different starting points and expect the same three
// tracks.
class MxfClips : public testing::Test {
 protected:
  MxfClips() {
    folder_.Write("CONTENTS/VIDEO/0001AB.MXF", PictureFile());
    folder_.Write("CONTENTS/AUDIO/0001AB00.MXF", SoundFile(440));
    folder_.Write("CONTENTS/AUDIO/0001AB01.MXF", SoundFile(700));
  }

  // Expects the picture first, then the sounds in channel order. Sound is compared as one run of
  // bytes, so its division into packets does not matter here. The assertion on the count protects
  // the indexing below it.
  void ExpectPicturesAndBothSounds(const Path& path) {
    MxfSource source(path);
    const std::vector<Track> tracks = source.ReadAll();
    ASSERT_EQ(tracks.size(), 3u) << path;
    EXPECT_TRUE(PayloadsOf(tracks[0]) == pictures_);
    EXPECT_TRUE(Joined(PayloadsOf(tracks[1])) == DecodeAudioWithFfmpeg(SoundAtom(440)));
    EXPECT_TRUE(Joined(PayloadsOf(tracks[2])) == DecodeAudioWithFfmpeg(SoundAtom(700)));
    EXPECT_STREQ(av_dict_get(source.context->GetFormatContext()->Get()->metadata, "timecode", {}, 0)->value,
                 "02:00:00;00");
  }

  const ScratchDir folder_;
  // FFmpeg's own reading of the unpatched file is the reference.
  const std::vector<Bytes> pictures_ = PayloadsOf(ReadWithFfmpeg(DvAtom()).at(0));
};

TEST_F(MxfClips, ACardOpensByItsPictureFileAndByItsDescription) {
  ExpectPicturesAndBothSounds(folder_ / "CONTENTS/VIDEO/0001AB.MXF");
  ExpectPicturesAndBothSounds(
      folder_.Write("CONTENTS/CLIP/0001AB.XML", CardClip("0001AB", "<Video/><Audio/><Audio/><Other/>")));

  // The same picture file with no card around it opens as a single track.
  MxfSource alone(folder_.Write("ALONE.MXF", PictureFile()));
  EXPECT_EQ(alone.ReadAll().size(), 1u);
}

// Its files are labelled as wrapped by the frame, and its producer value is that of a camera.
TEST_F(MxfClips, ACardOfFfmpegsFilesAsTheyAreOpensByItsPictureFile) {
  folder_.Write("CONTENTS/VIDEO/0003EF.MXF", ReadBytes(DvAtom()));
  folder_.Write("CONTENTS/AUDIO/0003EF00.MXF", ReadBytes(SoundAtom(440)));
  folder_.Write("CONTENTS/AUDIO/0003EF01.MXF", ReadBytes(SoundAtom(700)));
  ExpectPicturesAndBothSounds(folder_ / "CONTENTS/VIDEO/0003EF.MXF");
}

TEST_F(MxfClips, SoundUnitsStartAtTheSamplesOfTheirPictures) {
  const Bytes samples = DecodeAudioWithFfmpeg(SoundAtom(440));
  MxfSource source(folder_ / "CONTENTS/VIDEO/0001AB.MXF");
  for (int unit = 0; unit <= 10; ++unit) {
    // The division cuts the fraction off: unit 1 starts at 333666.67 and is sought at 333666, yet
    // the seek must land on unit 1 and not on the one before.
    source.context->Seek(unit * 1001 * kSecond / 30000, 0, true);
    const Track sound = source.ReadAll().at(1);
    EXPECT_EQ(sound.at(0).pts, unit);
    // A picture lasts 48000 * 1001 / 30000 = 1601.6 samples, so units start at the rounded
    // multiples 0, 1602, 3203, 4805, and a sample takes 2 bytes. Unit 10 starts at 16016 and holds
    // the last 84 samples.
    EXPECT_TRUE(Joined(PayloadsOf(sound)) == Bytes(samples.begin() + 2 * std::lround(1601.6 * unit), samples.end()));
  }
}

TEST_F(MxfClips, AnEditorsSetIsFoundByItsNamesUpToTheFirstGap) {
  // The identification set is given names that are long enough, in place of its other items.
  Bytes picture = PictureFile();
  const size_t set = FindAll(picture, "060e2b34 02530101 0d010101 01013000").at(0);
  BigEndianReader header(picture);
  header.Skip(set + 16);
  // The low 7 bits of the first length byte say how many bytes of length follow. After this read
  // the position is at the first item of the set.
  const size_t size = header.Unsigned(header.U8() & 0x7F);
  const auto name = [](uint16_t tag, std::string_view ascii) {
    Bytes text;
    for (const char c : ascii) text.insert(text.end(), {0, static_cast<uint8_t>(c)});
    return Item(tag, text);
  };
  const Bytes names = Joined({name(0x3C01, "Avid Technology, Inc."), name(0x3C02, "Avid Media Composer 8")});
  // A filler item takes up the rest of the set, its own tag and length accounting for the 4 bytes.
  // The set keeps its size, so everything after it stays in place. The set must be at least 4
  // bytes longer than the names, or the unsigned subtraction wraps.
  std::ranges::copy(Joined({names, Item(0x7FFF, Bytes(size - names.size() - 4))}), picture.begin() + header.Position());

  // The sound is found although its name is in another letter case. Number 03 is absent, so the
  // search stops there and file 04 must not appear as a fourth track.
  folder_.Write("tape01a01.MXF", SoundFile(440));
  folder_.Write("TAPE01A02.mxf", SoundFile(700));
  folder_.Write("TAPE01A04.mxf", SoundFile(700));
  ExpectPicturesAndBothSounds(folder_.Write("TAPE01V01.mxf", picture));
  // The same file under a name that no sound file shares gives the picture alone.
  EXPECT_EQ(MxfSource(folder_.Write("V1.mxf", picture)).ReadAll().size(), 1u);
}

TEST_F(MxfClips, ExternalEssenceIsFoundByItsLocators) {
  WrittenFile file{{PictureTrack({}), SoundTrack({}), SoundTrack({})}, "0d010201 01020b00"};
  // The locators are relative to the folder of the master file. One uses backslashes and one has
  // the wrong letter case, and both must still lead to the files.
  file.tracks[0].locator = u"CONTENTS\\VIDEO\\0001AB.MXF";
  file.tracks[1].locator = u"CONTENTS/AUDIO/0001AB00.MXF";
  file.tracks[2].locator = u"contents/audio/0001ab01.mxf";
  ExpectPicturesAndBothSounds(folder_.Write("master.mxf", file.Write()));
  // A locator that leads nowhere fails the whole opening; the track is not silently dropped.
  file.tracks[1].locator = u"missing.mxf";
  EXPECT_EQ(MxfSource(folder_.Write("master.mxf", file.Write())).opened, kErrFileNotFound);
}

// Opens the second clip's description, whose Top link leads back to the first. Reading then starts
// at the first clip and follows its Next link to the second.
TEST_F(MxfClips, ASpannedRecordingIsReadFromItsFirstClip) {
  folder_.Write("CONTENTS/VIDEO/0002CD.MXF", PictureFile(kFrames));
  folder_.Write("CONTENTS/AUDIO/0002CD00.MXF", SoundFile(700));
  const std::string top = Link("Top", "0001AB");
  folder_.Write("CONTENTS/CLIP/0001AB.XML", CardClip("0001AB", "<Video/><Audio/>", top + Link("Next", "0002CD")));
  const auto openSecond = [&](const std::string& essences, const std::string& links) {
    return MxfSource(folder_.Write("CONTENTS/CLIP/0002CD.XML", CardClip("0002CD", essences, links)));
  };

  const std::vector<Track> tracks = openSecond("<Video/><Audio/>", top + Link("Previous", "0001AB")).ReadAll();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_TRUE(Joined(PayloadsOf(tracks[0])) ==
              Joined({Joined(pictures_), Joined(PayloadsOf(ReadWithFfmpeg(DvAtom(kFrames)).at(0)))}));
  // Each clip gives its sound in full, neither cut nor padded to the length of its six pictures.
  EXPECT_TRUE(Joined(PayloadsOf(tracks[1])) ==
              Joined({DecodeAudioWithFfmpeg(SoundAtom(440)), DecodeAudioWithFfmpeg(SoundAtom(700))}));

  // The link back to the first clip differs in letter case and still has to be recognised, or
  // following the links would never end.
  EXPECT_EQ(openSecond("<Video/><Audio/>", top + Link("Next", "0001ab")).opened, E_FAIL) << "a circle";
  EXPECT_EQ(openSecond("<Video/><Audio/><Audio/>", top).opened, E_FAIL) << "one channel more";
  EXPECT_EQ(openSecond("<Video/>", Link("Next", "0001AB")).opened, E_FAIL) << "no first clip";
}

// Writes two files of 60 picture and 60 sound units, all told apart by their content, and a list
// that joins ranges of them. The members are initialised in the order they are declared, so
// `folder_` must stay before `second_`, and the three fragments before `list_`.
class MxfOwnList : public testing::Test {
 protected:
  MxfOwnList() {
    for (size_t i = 0; i < 2; ++i) {
      files_[i].tracks = {PictureTrack(DistinctUnits(60, 10 + i)), SoundTrack(DistinctUnits(60, 20 + 2 * i))};
      folder_.Write("media/" + std::to_string(i) + ".mxf", files_[i].Write());
    }
  }

  static std::string Range(const std::string& start, const std::string& stop) {
    return "<StartTimecode>" + start + "</StartTimecode><StopTimecode>" + stop + "</StopTimecode>";
  }
  // Overwrites the same list file on each call. Its folder matters, since the relative path in
  // `first_` starts from there.
  MxfSource Open(std::string_view list) const { return MxfSource(folder_.Write("lists/list.kvpx", list)); }

  const ScratchDir folder_;
  WrittenFile files_[2];
  const std::string first_ = "<Path>\"..\\media\\0.mxf\"</Path>";
  const std::string second_ = "<Path>" + (folder_ / "media/1.mxf").string() + "</Path>";
  const std::string sound_ = "<TrackID>101</TrackID>";
  const std::string list_ = ClipList(
      Channel("Video", {first_ + Range("00:00:01:00", "00:00:02:00"), second_ + Range("00:00:02:05", "09:00:00:00")}) +
      "<Notes/>" + Channel("AUDIO", {second_ + sound_ + Range("00:00:00:00", "00:00:00:03")}));
};

TEST_F(MxfOwnList, JoinsTheRangesOfItsReelsAndOutlastsAShortChannel) {
  const std::vector<Track> tracks = Open(list_).ReadAll();
  ASSERT_EQ(tracks.size(), 2u);
  // At 25 units a second, 1:00 to 2:00 is units 25 to 49, the stop itself being left out. The
  // second range starts at 2:05, unit 55, and its stop far past the end is cut to the 60 units
  // there are.
  std::vector expected(files_[0].tracks[0].units.begin() + 25, files_[0].tracks[0].units.begin() + 50);
  expected.insert(expected.end(), files_[1].tracks[0].units.begin() + 55, files_[1].tracks[0].units.end());
  EXPECT_EQ(PayloadsOf(tracks[0]), expected);
  // 25 + 5 units are numbered 0 to 29 across the join, though the sound channel ended after 3.
  EXPECT_EQ(tracks[0].back().pts, 29);
  EXPECT_EQ(PayloadsOf(tracks[1]),
            std::vector(files_[1].tracks[1].units.begin(), files_[1].tracks[1].units.begin() + 3));
}

TEST(MxfOwnListTimecode, IsThatOfTheFirstReelsInPoint) {
  const ScratchDir folder;
  // Every picture is a key frame (`-g 1`), so the in point may fall on any of them; 40 frames are
  // enough for 1:05, which is frame 30.
  folder.Copy(MakeClip({.name = "tc.mxf", .options = "-c:v mpeg2video -g 1 -timecode 10:00:00:00", .frames = 40}));
  // The in point counts from the start of the file and is added to the file's own timecode:
  // 10:00:00:00 and 1:05 give 10:00:01:05.
  for (const auto& [in, timecode] : {std::pair{"00:00:01:05", "10:00:01:05"}, {"00:00:00:00", "10:00:00:00"}}) {
    const MxfSource source(folder.Write(
        "list.kvpx",
        ClipList(Channel("Video", {"<Path>tc.mxf</Path><StartTimecode>" + std::string(in) + "</StartTimecode>"}))));
    ASSERT_EQ(source.opened, S_OK);
    EXPECT_STREQ(av_dict_get(source.context->GetFormatContext()->Get()->metadata, "timecode", {}, 0)->value, timecode);
  }
}

TEST_F(MxfOwnList, IsRefusedWhenItIsWrong) {
  folder_.Write("media/stereo.mxf", WrittenFile{{SoundTrack(DistinctUnits(2, 8), 2)}}.Write());
  std::string otherNamespace = list_;
  // The namespace now differs in the case of one letter, which is enough for the list to be
  // refused.
  otherNamespace.replace(otherNamespace.find("kelvaro"), 1, "K");
  // The first case is valid and shows that a list may consist of sound alone. The last two join
  // reels that do not match: a picture with a sound track, and one sound track with another of a
  // different channel count.
  const std::pair<std::string, HRESULT> cases[] = {
      {ClipList(Channel("Audio", {first_ + sound_})), S_OK},
      {otherNamespace, E_FAIL},
      {"<Playlist/>", E_FAIL},
      {ClipList(""), E_FAIL},
      {ClipList(Channel("Video", {})), E_FAIL},
      {ClipList(Channel("Video", {sound_})), E_FAIL},
      {ClipList(Channel("Video", {"<Path>missing.mxf</Path>"})), kErrFileNotFound},
      {ClipList(Channel("Video", {first_ + Range("00:00:01:01", "00:00:01:00")})), E_INVALIDARG},
      {ClipList(Channel("Video", {first_, second_ + sound_})), E_FAIL},
      {ClipList(Channel("Audio", {first_ + sound_, "<Path>../media/stereo.mxf</Path>"})), E_FAIL},
  };
  for (const auto& [list, result] : cases) EXPECT_EQ(Open(list).opened, result) << list;
}

// Damages a list and a card description that links to itself, so broken links are followed too. No
// result is expected, as some damage leaves the text valid; the test passes if opening and reading
// come to an end without a crash.
TEST_F(MxfOwnList, SurvivesDamage) {
  for (const std::string& valid :
       {list_, CardClip("0", "<Video/><Audio/>", Link("Top", "list") + Link("Next", "list"))}) {
    ForEachMutation(std::string_view(valid), [&](std::string_view damaged) {
      const MxfSource source(folder_.Write("lists/list.xml", damaged));
      for (ComPtr<MPacket> packet; source.context->ReadPacket(packet, 0) == S_OK;) ReadBackOf(*packet);
    });
  }
}

}  // namespace
}  // namespace drevo::test
