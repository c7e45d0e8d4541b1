// MXF through the module: which demuxer is used, and that its frames are the right ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "support/clip.h"
#include "support/command.h"
#include "support/mxfmux.h"
#include "support/scratch.h"
#include "system/exactness.h"
#include "system/host.h"

namespace drevo::test {
namespace {

constexpr int kFrames = 40;

Path LongGopClip() {
  return MakeClip({.name = "long_gop.mxf",
                   .options = "-c:v mpeg2video -pix_fmt yuv422p -g 15 -bf 3 -timecode '01:00:00;00'",
                   .frames = kFrames,
                   .rate = "30000/1001",
                   .audioChannels = 2});
}

void ExpectEveryFrameInAnyOrder(Host& host, std::vector<int> numbers) {
  std::vector<int> order = Range(0, static_cast<int>(numbers.size()));
  std::ranges::shuffle(order, std::mt19937(1));
  for (const int index : order) EXPECT_EQ(host.AtIndex(index).Number(), numbers[index]);
}

TEST(Mxf, OurReaderDeliversEveryFrameWithItsSound) {
  Host host;
  ASSERT_EQ(host.OpenReader(LongGopClip()), S_OK);
  EXPECT_EQ(host.Get("info::context_type"), "MXF");
  EXPECT_NEAR(host.Duration(), kFrames * 1001 / 30000.0, 0.001);
  // Our reader gives its streams no start time, which is no start time to publish.
  EXPECT_EQ(host.Get("info::video.0::start_pts"), std::nullopt);
  EXPECT_EQ(host.Get("info::size"), std::to_string(std::filesystem::file_size(LongGopClip())));

  const std::vector<Delivery> frames = host.ReadOn(kFrames);
  ASSERT_EQ(NumbersOf(frames), Range(0, kFrames));
  EXPECT_TRUE(JoinedAudio(frames) == DecodeAudioWithFfmpeg(LongGopClip()));
  EXPECT_EQ(frames[0].Record().timecode.hours, 1);
  ExpectEveryFrameInAnyOrder(host, Range(0, kFrames));
}

TEST(Mxf, AClipListPlaysItsRanges) {
  const ScratchDir folder;
  folder.Copy(MakeClip({.name = "intra.mxf", .options = "-c:v mpeg2video -g 1"}));
  const Path list = folder.Write("list.kvpx", R"(
    <KVMain xmlns="urn:kelvaro:clip-list:1"><ClipContent><EssenceList><Video><TrackList>
      <Track><Path>intra.mxf</Path><StartTimecode>00:00:00:22</StartTimecode></Track>
      <Track><Path>intra.mxf</Path><StartTimecode>00:00:00:05</StartTimecode><StopTimecode>00:00:00:08</StopTimecode></Track>
    </TrackList></Video></EssenceList></ClipContent></KVMain>)");
  Host host;
  ASSERT_EQ(host.OpenReader(list, "mxf.force_ffmpeg=true"), S_OK);
  EXPECT_EQ(host.Get("info::context_type"), "MXF");
  ExpectEveryFrameInAnyOrder(host, {22, 23, 24, 5, 6, 7});

  Host retried;
  ASSERT_EQ(retried.OpenReader(folder.Copy(list, "list.xml"), "mxf.force_ffmpeg=true"), S_OK);
  EXPECT_EQ(retried.Get("info::context_type"), "MXF");
}

TEST(Mxf, EachKindOfFileGoesToTheDemuxerThatReadsIt) {
  const std::tuple<ClipRecipe, const char*, const char*> cases[] = {
      {{"dv.mxf", "-c:v dvvideo", 3, 720, 576}, "", "MXF"},
      {{"jpeg2000.MXF", "-c:v jpeg2000 -f mxf", 3}, "", "MXF"},
      {{"avc_intra.mxf", "-c:v libx264 -pix_fmt yuv422p10le -avcintra-class 100", 3, 1280, 720, "50"}, "", "MXF"},
      {{"dv.mxf", "-c:v dvvideo", 3, 720, 576}, "mxf.force_ffmpeg=true", "FFM"},
      {{"atom_mpeg2.mxf", "-c:v mpeg2video -f mxf_opatom", 5}, "", "FFM"},
      {{"atom_dv.mxf", "-c:v dvvideo -f mxf_opatom", 3, 720, 576}, "", "MXF"},
      {{"atom_avc_intra.mxf", "-c:v libx264 -pix_fmt yuv422p10le -avcintra-class 100 -f mxf_opatom", 3, 1280, 720,
        "50"},
       "",
       "MXF"},
      {{"vc3.mxf", "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p", 3, 256, 120}, "", "FFM"},
      {{"long_gop_h264.mxf", "-c:v libx264 -g 12", 13}, "", "FFM"},
  };
  for (const auto& [recipe, options, type] : cases) {
    SCOPED_TRACE(recipe.name);
    Host host;
    ASSERT_EQ(host.OpenReader(MakeClip(recipe), options), S_OK);
    EXPECT_EQ(host.Get("info::context_type"), type);
    EXPECT_EQ(host.AtIndex(2).Number(), 2);
  }
}

std::string Ffmpeg(const std::string& name, const std::string& options) {
  return "ffmpeg -v error -nostdin -i {master} " + options + " " + name;
}

constexpr const char* kD10 =
    "-c:v mpeg2video -pix_fmt yuv422p -g 1 -flags +ildct+low_delay -dc 10 -intra_vlc 1 -non_linear_quant 1 -ps 1 "
    "-qmin 1 -qmax 12 -top 1 -rc_max_vbv_use 1 -rc_min_vbv_use 1 -minrate 30M -maxrate 30M -b:v 30M -bufsize 1200000 "
    "-rc_init_occupancy 1200000 -c:a pcm_s16le -f mxf_d10";

// Each writer's own habits: GStreamer's indexes without delta entries, its sound beside long groups, uncompressed
// pictures; ffmpeg's D-10 with its sound in one element. Small pictures where the size makes no difference.
const ExactClip kWritten[] = {
    {.name = "gst_mpeg2_576.mxf",
     .command = MxfmuxCommand(MxfmuxEssence::kLongGopMpeg2, "{master}", "gst_mpeg2_576.mxf"),
     .frames = 40,
     .width = 720,
     .height = 576},
    {.name = "gst_mpeg2_1080.mxf",
     .command = MxfmuxCommand(MxfmuxEssence::kLongGopMpeg2, "{master}", "gst_mpeg2_1080.mxf"),
     .frames = 25,
     .width = 1920,
     .height = 1080},
    {.name = "gst_dv.mxf",
     .command = MxfmuxCommand(MxfmuxEssence::kDv, "{master}", "gst_dv.mxf"),
     .frames = 25,
     .width = 720,
     .height = 576},
    {.name = "gst_dnxhd.mxf",
     .command = MxfmuxCommand(MxfmuxEssence::kDnxhd, "{master}", "gst_dnxhd.mxf"),
     .frames = 12,
     .width = 1280,
     .height = 720},
    {.name = "op1a.mxf", .command = Ffmpeg("op1a.mxf", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le"), .frames = 40},
    {.name = "d10.mxf", .command = Ffmpeg("d10.mxf", kD10), .frames = 25, .width = 720, .height = 608},
    {.name = "atom_sound.mxf",
     .command = Ffmpeg("atom_sound.mxf", "-c:a pcm_s24le -f mxf_opatom"),
     .width = 0,
     .channels = 1},
};

// Its files wrap the essence by the clip under a label that says by the frame. At 29.97 the sound is cut into the 25
// edit units a second of its material package.
TEST(Mxf, AnOpAtomSetOfFfmpegsGivesEveryPictureWithItsSound) {
  const std::tuple<const char*, const char*, int, int> kinds[] = {
      {"-pix_fmt yuv420p", "25", 25, 576},
      {"-pix_fmt yuv411p", "30000/1001", 30, 480},
  };
  for (const auto& [pictures, rate, frames, height] : kinds) {
    SCOPED_TRACE(rate);
    const OpAtomSet set{.inputs = "-v error -nostdin -i {master}", .pictures = std::string("-c:v dvvideo ") + pictures};
    const ExactClip clip{.name = set.list,
                         .command = OpAtomSetCommand(set),
                         .rate = rate,
                         .frames = frames,
                         .width = 720,
                         .height = height,
                         .routes = kEveryRoute | kOlderModeStills | kOlderModePlay,
                         .parts = OpAtomSetFiles(set)};
    EXPECT_EQ(Describe(CheckExactness(clip)), "");
  }
}

// The open asks for the first picture, as every request does.
TEST(Mxf, PicturesThatNothingDecodesAreNamedAndRefused) {
  const Path uyvy = MakeWithMxfmux({.name = "uyvy.mxf", .essence = MxfmuxEssence::kUyvy, .frames = 3});
  Host host;
  EXPECT_EQ(host.OpenReader(uyvy), kErrUnsupportedVideo);
  EXPECT_EQ(host.Get("info::video.0::unsupported"), "uncompressed pictures of a layout that is not known");
  EXPECT_EQ(host.Get("info::audio_track.used"), "1");

  // Without the pictures, the sound is there.
  Host sound;
  ASSERT_EQ(sound.OpenReader(uyvy, "video_track=-1"), S_OK);
  EXPECT_EQ(sound.AtIndex(2).result, S_OK);
}

class MxfWriters : public testing::TestWithParam<ExactClip> {};

// An OP-Atom file holds one track, so its pictures come without sound.
TEST(Mxf, OpAtomPicturesComeInEveryOrder) {
  for (const char* codec : {"mpeg2video -g 12 -bf 2", "dvvideo"}) {
    SCOPED_TRACE(codec);
    const Path clip = MakeClip({.name = "atom.mxf",
                                .options = std::string("-c:v ") + codec + " -f mxf_opatom",
                                .frames = 25,
                                .width = 720,
                                .height = 576});
    Host host;
    ASSERT_EQ(host.OpenReader(clip), S_OK);
    EXPECT_EQ(NumbersOf(host.ReadOn(25)), Range(0, 25));
    std::vector<int> backward;
    for (int index = 24; index >= 0; --index)
      backward.push_back(host.AtIndex(index == 24 ? 24 : -1, "reverse=true").Number());
    EXPECT_EQ(backward, Range(24, 25, -1));
    ExpectEveryFrameInAnyOrder(host, Range(0, 25));
  }
}

TEST_P(MxfWriters, EveryFrameHasItsOwnPictureAndSound) { EXPECT_EQ(Describe(CheckExactness(GetParam())), ""); }

// An index whose IndexDuration claims far more edit units than the file holds, 10^12 in ffmpeg's MXF of intra MPEG-2:
// a read past the last frame looked for each claimed edit unit in turn. Both modes end at the frames that are there.
TEST(MxfIndex, ThatClaimsMoreThanTheFileHoldsEndsAtWhatItHolds) {
  constexpr int kHeld = 25;
  Bytes bytes = ReadBytes(MakeClip({.name = "claims.mxf", .options = "-c:v mpeg2video -g 1", .frames = kHeld}));
  constexpr uint8_t kIndexDuration[] = {0x3F, 0x0D, 0x00, 0x08};  // Its local tag and length.
  int claims = 0;
  for (auto at = bytes.begin();
       (at = std::search(at, bytes.end(), std::begin(kIndexDuration), std::end(kIndexDuration))) != bytes.end();) {
    at += std::size(kIndexDuration);
    for (int byte = 7; byte >= 0 && at != bytes.end(); --byte, ++at)
      *at = (int64_t{1'000'000'000'000} >> 8 * byte) & 0xFF;
    ++claims;
  }
  ASSERT_GT(claims, 0);
  const ScratchDir folder;
  const Path claiming = folder.Write("claims.mxf", bytes);

  Host host;
  host.wait = 5 * kSecond;
  ASSERT_EQ(host.OpenReader(claiming), S_OK);
  for (const int index : {kHeld + 10, 3, kHeld - 1, kHeld}) {
    const Delivery frame = host.AtIndex(index);
    EXPECT_EQ(frame.result, index < kHeld ? S_OK : S_FALSE) << index;
    EXPECT_EQ(frame.Number(), std::min(index, kHeld - 1));
  }
  EXPECT_EQ(host.reader->Close(), S_OK);

  Host older;
  ASSERT_EQ(older.OpenPlayer(claiming, "stravex=false"), S_OK);
  for (const double seconds : {(kHeld + 10) / 25.0, 3.5 / 25}) {
    const Delivery still = older.Still(seconds);
    EXPECT_TRUE(Succeeded(still.result)) << seconds;
    EXPECT_EQ(still.Number(), std::min(static_cast<int>(seconds * 25), kHeld - 1));
  }
}

// A copy broken off before its footer lost the index in it. Its frames are those of the whole file, which the exactness
// table holds against FFmpeg's decode from the start, picture and sound, in every order and in both modes. FFmpeg's
// own stamps of the copy are no truth: without an index it takes the first picture to show a frame late.
TEST(MxfIndex, ThatWentWithTheFooterIsBuiltFromTheEssence) {
  constexpr int kWhole = 90;
  const Path whole = MakeClip({.name = "long_gop.mxf",
                               .options = "-c:v mpeg2video -pix_fmt yuv422p -g 15 -bf 3",
                               .frames = kWhole,
                               .rate = "30000/1001",
                               .audioChannels = 2});
  const Bytes bytes = ReadBytes(whole);
  const ScratchDir folder;
  const Path cut = folder.Write("cut.mxf", std::span(bytes).first(bytes.size() * 4 / 5));
  // Up to the group that the cut broke, the pictures that FFmpeg decodes from the start are all there.
  const std::vector<int> decoded = FrameNumbersOf(cut);
  int held = 0;
  while (held < static_cast<int>(decoded.size()) && decoded[held] == held) ++held;
  held -= 15;
  ASSERT_GT(held, kWhole / 2);

  Host ours, reference;
  ASSERT_EQ(ours.OpenReader(cut), S_OK);
  EXPECT_EQ(ours.Get("info::context_type"), "MXF");
  ASSERT_EQ(reference.OpenReader(whole), S_OK);
  std::vector<int> order = Range(0, held);
  std::vector<int> backwards = order;
  std::ranges::reverse(backwards);
  std::ranges::shuffle(order, std::mt19937(2));
  order.insert(order.end(), backwards.begin(), backwards.end());
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string hints = i < static_cast<size_t>(held) ? "" : "reverse=true";
    const Delivery frame = ours.AtIndex(order[i], hints);
    const Delivery expected = reference.AtIndex(order[i], hints);
    EXPECT_EQ(frame.Number(), order[i]);
    EXPECT_TRUE(frame.Audio() == expected.Audio()) << order[i];
  }

  Host older, olderReference;
  ASSERT_EQ(older.OpenPlayer(cut, "stravex=false"), S_OK);
  ASSERT_EQ(olderReference.OpenPlayer(whole, "stravex=false"), S_OK);
  for (const int index : Range(0, held / 2, 2)) {
    const double seconds = (index + 0.5) * 1001 / 30000;
    const Delivery still = older.Still(seconds);
    EXPECT_EQ(still.Number(), index);
    EXPECT_TRUE(still.Audio() == olderReference.Still(seconds).Audio()) << index;
  }
}

// A file cut short at each of these tenths of its bytes, wherever that falls: inside a picture, or inside the sound
// behind the last whole one.
constexpr int kCutTenths[] = {3, 6, 9};

// Copies broken off before their footers. DV, VC-3 and D-10, each picture a key frame, are stamped truly by FFmpeg from
// the start of the copy, so its decode of the copy is their truth, picture and sound, in every order and in both modes:
// a last picture that the cut left whole is there, and what the cut took of its sound is silence. D-10 carries its
// sound as AES3 words.
class MxfCut : public testing::TestWithParam<ExactClip> {};

TEST_P(MxfCut, EveryFrameHasItsOwnPictureAndSound) { EXPECT_EQ(Describe(CheckExactness(GetParam())), ""); }

std::vector<ExactClip> CutClips() {
  const std::pair<const char*, std::string> kinds[] = {
      {"dv", "-c:v dvvideo -s 720x576 -pix_fmt yuv420p -c:a pcm_s16le"},
      {"vc3", "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -s 256x120 -c:a pcm_s16le"},
      {"d10_", std::string("-s 720x608 ") + kD10},
  };
  const auto cut = [](const std::string& name, const std::string& options, const std::string& kept,
                      const char* demuxer) {
    const std::string whole = "whole_" + name;
    return ExactClip{.name = name,
                     .command = Ffmpeg(whole, options) + " && head -c $(( " + kept + " )) " + whole + " > " + name,
                     .openOptions = demuxer,
                     .routes = kEveryRoute | kOlderModeStills | kOlderModePlay};
  };
  std::vector<ExactClip> clips;
  for (const char* demuxer : {"", "mxf.force_ffmpeg=true"}) {
    for (const auto& [kind, options] : kinds) {
      for (const int tenths : kCutTenths) {
        const std::string name = std::string("cut_") + kind + std::to_string(tenths) + ".mxf";
        clips.push_back(
            cut(name, options, "$(stat -c %s whole_" + name + ") * " + std::to_string(tenths) + " / 10", demuxer));
      }
    }
    // Within the sound of its first unit, where no unit is whole to tell what one holds: DV, whose sound items follow
    // its pictures, keeps its first picture and a little of its sound.
    clips.push_back(cut("cut_dv_first_unit.mxf", kinds[0].second,
                        "$(LC_ALL=C grep -obUaP '\\x06\\x0e\\x2b\\x34\\x01\\x02\\x01\\x01\\x0d\\x01\\x03"
                        "\\x01\\x16' whole_cut_dv_first_unit.mxf | head -1 | cut -d: -f1) + 1000",
                        demuxer));
  }
  return clips;
}

INSTANTIATE_TEST_SUITE_P(, MxfCut, testing::ValuesIn(CutClips()), [](const auto& each) {
  return Path(each.param.name).stem().string() + (each.param.openOptions.empty() ? "_ours" : "_ffmpegs");
});

// Cut within its first unit, a file is read by our reader as one cut later is, rather than left to FFmpeg's demuxer.
TEST(MxfCutInFirstUnit, IsReadByOurReaderWithItsPicture) {
  const std::vector<ExactClip> clips = CutClips();
  const auto clip = std::ranges::find(clips, std::string("cut_dv_first_unit.mxf"), &ExactClip::name);
  ASSERT_NE(clip, clips.end());
  std::string command = clip->command;
  const std::string master = "{master}";
  command.replace(command.find(master), master.size(), Quote(MasterOf(*clip).string()));
  Host host;
  ASSERT_EQ(host.OpenReader(MakeWithCommand(clip->name, command)), S_OK);
  EXPECT_EQ(host.Get("info::context_type"), "MXF");
  EXPECT_EQ(host.AtIndex(0).Number(), 0);
  EXPECT_EQ(host.AtIndex(1).result, S_FALSE);
}

// Long groups cut short: FFmpeg stamps MPEG-2 a frame late from the start of the copy, and decodes the picture that the
// cut falls in, so their truth is the whole file, through either demuxer and in both modes. H.264 goes to FFmpeg's. A
// picture is the one that its record names, and that one the frame asked for or, where the cut took the B pictures that
// were to show there, the picture before, as for any picture that is left out. The frames played on carry the whole
// file's sound as far as the copy holds it, and then silence.
TEST(MxfIndex, ThatWentWithTheFooterGivesTheWholeFilesFramesThroughEitherDemuxer) {
  constexpr int kWhole = 40;
  constexpr Time kFrame = kSecond / 25;
  const ScratchDir folder;
  for (const char* pictures : {"mpeg2video", "libx264"}) {
    const Path whole = MakeClip({.name = "long_gop.mxf",
                                 .options = std::string("-c:v ") + pictures + " -g 12 -bf 2",
                                 .frames = kWhole,
                                 .audioChannels = 2});
    const Bytes bytes = ReadBytes(whole);
    const Bytes wholeSound = DecodeAudioWithFfmpeg(whole);
    for (const int tenths : kCutTenths) {
      const Path cut = folder.Write(std::string(pictures) + std::to_string(tenths) + ".mxf",
                                    std::span(bytes).first(bytes.size() * tenths / 10));
      const size_t heldSound = DecodeAudioWithFfmpeg(cut).size();
      for (const char* demuxer : {"", "mxf.force_ffmpeg=true"}) {
        SCOPED_TRACE(std::string(pictures) + ", " + std::to_string(tenths) + " tenths " + demuxer);
        Host host;
        ASSERT_EQ(host.OpenReader(cut, demuxer), S_OK);
        const auto indexOf = [&](const Delivery& frame) { return static_cast<int>(frame.Record().start / kFrame); };
        const auto expectOwnPicture = [&](const Delivery& frame, int asked) {
          EXPECT_EQ(frame.result, S_OK) << asked;
          EXPECT_LE(indexOf(frame), asked);
          EXPECT_EQ(frame.Number(), indexOf(frame)) << asked;
        };

        const std::vector<Delivery> played = host.ReadOn();
        ASSERT_GT(played.size(), static_cast<size_t>(kWhole * tenths / 10 - 12));
        std::map<int, Bytes> soundOf;
        for (const Delivery& frame : played) {
          expectOwnPicture(frame, indexOf(frame));
          soundOf[indexOf(frame)] = frame.Audio();
        }
        const Bytes sound = JoinedAudio(played);
        ASSERT_GE(sound.size(), heldSound);
        ASSERT_LE(heldSound, wholeSound.size());
        EXPECT_TRUE(std::equal(sound.begin(), sound.begin() + static_cast<ptrdiff_t>(heldSound), wholeSound.begin()));
        EXPECT_TRUE(std::all_of(sound.begin() + static_cast<ptrdiff_t>(heldSound), sound.end(),
                                [](uint8_t byte) { return byte == 0; }));

        const int frames = indexOf(played.back()) + 1;
        for (int index = frames - 1; index >= 0;) {
          const Delivery frame = host.AtIndex(index == frames - 1 ? index : -1, "reverse=true");
          expectOwnPicture(frame, index);
          index = indexOf(frame) - 1;
          if (frame.Record().flags & kFrameLast) break;
        }
        std::vector<int> order = Range(0, frames);
        std::ranges::shuffle(order, std::mt19937(tenths));
        for (const int index : order) {
          const Delivery frame = host.AtIndex(index);
          expectOwnPicture(frame, index);
          EXPECT_TRUE(frame.Audio() == soundOf[indexOf(frame)]) << index;
        }

        // The older mode's stills show the same pictures with the whole file's sound, where the picture lasts its one
        // frame; the first frames of the copy are those of the whole file.
        Host older, olderReference;
        ASSERT_EQ(older.OpenPlayer(cut, std::string("stravex=false ") + demuxer), S_OK);
        ASSERT_EQ(olderReference.OpenPlayer(whole, "stravex=false"), S_OK);
        for (const Delivery& frame : played) {
          const int index = indexOf(frame);
          const double seconds = (index + 0.5) / 25;
          const Delivery still = older.Still(seconds);
          EXPECT_EQ(still.Number(), index);
          if (frame.Record().stop - frame.Record().start == kFrame && &frame != &played.back()) {
            EXPECT_TRUE(still.Audio() == olderReference.Still(seconds).Audio()) << index;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, MxfWriters, testing::ValuesIn(kWritten),
                         [](const auto& each) { return Path(each.param.name).stem().string(); });

}  // namespace
}  // namespace drevo::test
