// Files that `ffmpeg` has written, read by us and by its demuxer.

#include "mxf_fixture.h"
#include "platform/text/format.h"
#include "support/mxfmux.h"

namespace drevo::test {
namespace {

// At 25 pictures a second, 30,000,000 bits make 1,200,000 bits a picture, which is also the size
// and the first fill of the buffer, so the budget of each picture is 150,000 bytes. The pieces
// join into one string, so a space must stand between them.
constexpr const char* kD10 =
    "-c:v mpeg2video -pix_fmt yuv422p -g 1 -flags +ildct+low_delay -dc 10 -intra_vlc 1 -non_linear_quant 1 -ps 1 "
    "-qmin 1 -qmax 12 -top 1 -rc_max_vbv_use 1 -rc_min_vbv_use 1 -minrate 30M -maxrate 30M -b:v 30M -bufsize 1200000 "
    "-rc_init_occupancy 1200000 -f mxf_d10";

const ClipRecipe kReadable[] = {
    {"two_b.mxf", "-c:v mpeg2video -g 12 -bf 2", 750, 160, 120, "25", 0, 2},
    {"three_b.mxf", "-c:v mpeg2video -g 16 -bf 3 -aspect 16:9", 40},
    {"ntsc_two_sounds.mxf", "-c:v mpeg2video -g 15 -bf 2 -c:a pcm_s24le", 32, 160, 120, "30000/1001", 0, 1, 2},
    {"dv25.mxf", "-c:v dvvideo -aspect 4:3", 3, 720, 576, "25", 0, 2},
    {"dv25_ntsc.mxf", "-c:v dvvideo -pix_fmt yuv411p -aspect 16:9", 3, 720, 480, "30000/1001"},
    {"dv50.mxf", "-c:v dvvideo -pix_fmt yuv422p -aspect 16:9", 3, 720, 576, "25", 0, 2},
    {"dv100.mxf", "-c:v dvvideo -pix_fmt yuv422p -aspect 16:9", 2, 1440, 1080, "25", 0, 2},
    {"dv100_720.mxf", "-c:v dvvideo -pix_fmt yuv422p -aspect 16:9", 2, 960, 720, "50"},
    {"jpeg2000.mxf", "-c:v jpeg2000", 4, 160, 120, "25", 0, 2},
    {"avc_intra.mxf", "-c:v libx264 -pix_fmt yuv422p10le -avcintra-class 100", 2, 1920, 1080, "25", 0, 2},
    {"d10.mxf", kD10, 3, 720, 608, "25", 0, 4},
    {"d10_24_bit.mxf", kD10 + std::string(" -c:a pcm_s24le"), 3, 720, 608, "25", 0, 8},
};

/// Every packet of every track, with the stamps and key marks of the pictures, and the streams as ffprobe sees them.
void ExpectWhatFfmpegReads(const Path& clip, int frames) {
  const std::vector<Track> expected = ReadWithFfmpeg(clip);
  MxfSource source(clip);
  const std::vector<Track> tracks = source.ReadAll();
  ASSERT_EQ(tracks.size(), expected.size());
  // Compared inside EXPECT_TRUE, so that a mismatch prints the number of the track and not its
  // bytes.
  for (size_t i = 0; i < tracks.size(); ++i) EXPECT_TRUE(PayloadsOf(tracks[i]) == PayloadsOf(expected[i])) << i;

  // The assertion returns from this function, because the loop below reads `tracks[0]` up to
  // `frames`.
  ASSERT_EQ(std::ssize(tracks[0]), frames);
  for (int i = 0; i < frames; ++i) {
    // Packets come in stored order, and the dts is the number of the edit unit, counted from 0.
    // Where B pictures are reordered the pts differs from it, so that is taken from ffmpeg.
    EXPECT_EQ(tracks[0][i].dts, i);
    EXPECT_EQ(tracks[0][i].pts, expected[0][i].pts) << i;
    EXPECT_EQ(tracks[0][i].key, expected[0][i].key) << i;
  }

  const AVCodecParameters& video = source.Codec(0);
  // ffprobe prints the fields in its own fixed order, whatever the order in the request, so the
  // format must follow ffprobe's order.
  EXPECT_EQ(
      Ffprobe(clip, "-select_streams v -show_entries stream=codec_name,width,height,has_b_frames,sample_aspect_ratio"),
      Format("%s\n%d\n%d\n%d\n%d:%d", avcodec_get_name(video.codec_id), video.width, video.height, video.video_delay,
             video.sample_aspect_ratio.num, video.sample_aspect_ratio.den));
  if (video.codec_id == AV_CODEC_ID_MPEG2VIDEO) {
    // This is null for a profile that has no name, and `%s` must not get a null.
    const char* profile = avcodec_profile_name(video.codec_id, video.profile);
    EXPECT_EQ(Ffprobe(clip, "-select_streams v -show_entries stream=profile,level"),
              Format("%s\n%d", profile ? profile : "unknown", video.level));
  }
  EXPECT_EQ(source.Stream(0).duration, frames);
  EXPECT_EQ(Ffprobe(clip, "-show_entries format=bit_rate"),
            std::to_string(source.context->GetFormatContext()->Get()->bit_rate));
  // Clips without sound end here. For the others the payloads of all tracks were compared above,
  // but parameters only of the first sound track are compared below.
  if (tracks.size() < 2) return;
  const AVCodecParameters& audio = source.Codec(1);
  const AVRational rate = source.Stream(1).r_frame_rate;
  EXPECT_EQ(
      Ffprobe(clip, "-select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,r_frame_rate,bit_rate"),
      Format("%s\n%d\n%d\n%d/%d\n%lld", avcodec_get_name(audio.codec_id), audio.sample_rate,
             audio.ch_layout.nb_channels, rate.num, rate.den, static_cast<long long>(audio.bit_rate)));
}

class MxfPackets : public testing::TestWithParam<ClipRecipe> {};

TEST_P(MxfPackets, AreThoseOfFfmpeg) { ExpectWhatFfmpegReads(MakeClip(GetParam()), GetParam().frames); }
// The file name without its extension becomes the name of the case, "d10_24_bit" for example.
// GoogleTest takes only letters, digits and underscores there, and no name twice.
INSTANTIATE_TEST_SUITE_P(, MxfPackets, testing::ValuesIn(kReadable),
                         [](const auto& each) { return Path(each.param.name).stem().string(); });

// GStreamer's muxer indexes a variable bit rate without delta entries, and puts the sound beside the pictures.
const MxfmuxRecipe kFromMxfmux[] = {
    {"mpeg2_576.mxf", MxfmuxEssence::kLongGopMpeg2, 40, 720, 576},
    {"mpeg2_1080.mxf", MxfmuxEssence::kLongGopMpeg2, 25, 1920, 1080},
    {"mpeg2_no_sound.mxf", MxfmuxEssence::kLongGopMpeg2, 25, 160, 128, 0},
    {"dv.mxf", MxfmuxEssence::kDv, 6},
};

class MxfmuxPackets : public testing::TestWithParam<MxfmuxRecipe> {};

TEST_P(MxfmuxPackets, AreThoseOfFfmpeg) { ExpectWhatFfmpegReads(MakeWithMxfmux(GetParam()), GetParam().frames); }
INSTANTIATE_TEST_SUITE_P(, MxfmuxPackets, testing::ValuesIn(kFromMxfmux),
                         [](const auto& each) { return Path(each.param.name).stem().string(); });

/// The picture that shows at `pts`, decoded from wherever the source stands.
Bytes DecodePicture(MxfSource& source, int64_t pts) {
  // A new decoder for each call holds no reference pictures from an earlier one, so the picture
  // comes out right only if the seek led to a place from which it can be decoded.
  const AVCodecContextPtr decoder = MakeCodecContext(avcodec_find_decoder(source.Codec(0).codec_id));
  avcodec_parameters_to_context(decoder.get(), &source.Codec(0));
  avcodec_open2(decoder.get(), nullptr, nullptr);
  const AVFramePtr frame = MakeAVFrame();
  for (bool ended = false; !ended;) {
    ComPtr<MPacket> packet;
    // A failed read counts as the end. The null packet sent then makes the decoder give up the
    // pictures that it still holds back, and the loop stops after that round.
    ended = Failed(source.context->ReadPacket(packet, 0));
    if (!ended && !packet->IsVideo()) continue;
    avcodec_send_packet(decoder.get(), ended ? nullptr : &packet->Av());
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      // Pictures between the key frame and the wanted one are decoded only as references.
      if (frame->pts != pts) continue;
      // An alignment of 1 leaves no padding between rows, as in the raw video that the result is
      // compared with.
      Bytes pixels(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, frame->width, frame->height, 1));
      av_image_copy_to_buffer(pixels.data(), static_cast<int>(pixels.size()), frame->data, frame->linesize,
                              AV_PIX_FMT_YUV420P, frame->width, frame->height, 1);
      return pixels;
    }
  }
  // The picture did not come out; the empty result differs in size from the expected one and fails
  // the comparison.
  return {};
}

// In a group of 200 the distance back to the key frame nears 200 units, while a signed byte
// reaches only 128 back.
TEST(MxfSeek, LeadsToEveryPictureBitExactly) {
  // The first has two index segments; in the second the key frame offsets do not fit their byte.
  for (const auto& [options, frames, step] : {std::tuple{"-g 12 -bf 2", 280, 1}, {"-g 200 -bf 2", 215, 7}}) {
    // The huge threshold keeps scene changes from starting groups of their own, so key frames stay
    // as far apart as `-g` says.
    const Path clip = MakeClip({.name = "seek.mxf",
                                .options = std::string("-c:v mpeg2video -sc_threshold 1000000000 ") + options,
                                .frames = frames,
                                .rate = "30000/1001"});
    const Bytes straight = DecodeVideoWithFfmpeg(clip, "yuv420p");
    const size_t size = straight.size() / frames;
    MxfSource source(clip);
    ASSERT_EQ(source.opened, S_OK);
    // Backwards, so that each seek has to leave the place where the last one ended. The time is
    // three quarters into the frame: for frame 2, 11 * 1001 / 120,000 s is 2.75 frames of 1001 /
    // 30,000 s.
    for (int frame = frames - 1; frame >= 0; frame -= step) {
      // From late in the frame, where the start of the next one is nearer.
      source.context->Seek((4 * frame + 3) * 1001 * kSecond / 120'000, 0, /*exact=*/true);
      EXPECT_TRUE(std::ranges::equal(DecodePicture(source, frame), std::span(straight).subspan(frame * size, size)))
          << options << ", frame " << frame;
    }
  }
}

TEST(MxfSeek, TheSoundStartsWhereThePicturesDo) {
  // Groups of 12, whose key frames are stored two units before they show, behind the pictures that show before them.
  MxfSource source(LongGopClip());
  // The key frame that shows at 12 is stored at 10, so unit 17 starts there. Unit 9 shows before
  // it and needs the first key frame, at 0.
  for (const auto& [unit, stored] : {std::pair{17, 10}, {9, 0}, {3, 0}, {0, 0}}) {
    source.context->Seek(unit * kSecond / 25, 0, /*exact=*/true);
    const std::vector<Track> tracks = source.ReadAll();
    EXPECT_EQ(tracks.at(0).front().dts, stored) << unit;
    // Sound is stamped with the stored unit it lies in: after a seek to 17 it starts at 10,
    // although the first picture read shows at 12.
    for (size_t sound = 1; sound < tracks.size(); ++sound) EXPECT_EQ(tracks[sound].front().pts, stored) << unit;
  }
}

TEST(MxfSeek, CountsBackFromTheEndAndStopsAtTheLastUnit) {
  MxfSource source(MakeClip({.name = "intra.mxf", .options = "-c:v mpeg2video -g 1", .audioChannels = 2}));
  // A negative time counts edit units from the end: of 25 units, -3 gives 22, and -100 stops at 0.
  // One second would be unit 25, one too many, so it gives 24.
  for (const auto& [time, first] : {std::pair<Time, int>{-3, 22}, {-100, 0}, {kSecond, 24}, {INT64_MAX, 24}}) {
    source.context->Seek(time, 0, false);
    for (const Track& track : source.ReadAll()) {
      ASSERT_EQ(std::ssize(track), 25 - first) << time;
      EXPECT_EQ(track.front().pts, first);
    }
  }
}

TEST(MxfOpen, RefusesWhatOnlyFfmpegReadsWell) {
  const ClipRecipe recipes[] = {
      {"atom_mpeg2.mxf", "-c:v mpeg2video -f mxf_opatom", 5},
      {"vc3.mxf", "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p", 2, 256, 120, "25", 0, 2},
      {"long_gop_h264.mxf", "-c:v libx264 -g 12 -bf 2", 13, 160, 120, "25", 0, 2},
  };
  for (const ClipRecipe& recipe : recipes) EXPECT_LT(MxfSource(MakeClip(recipe)).opened, 0) << recipe.name;

  const ScratchDir folder;
  Bytes otherMapping = ReadBytes(LongGopClip());
  // Both patterns have the same length, so nothing behind the label moves and only the label can
  // be the reason for the refusal.
  PatchAll(otherMapping, "0d010301 02046001", "0d010301 02046201");
  EXPECT_EQ(MxfSource(folder.Write("mapping.mxf", otherMapping)).opened, kErrUnsupportedStream);

  // Without an index, long groups of H.264 tell nothing of their order that we read.
  Bytes withoutIndex = ReadBytes(MakeClip(recipes[2]));
  // A tag, a length of 4 and a value. Only the value changes, from 2 to 0, so the offsets in the
  // file stay right.
  PatchAll(withoutIndex, "3F06 0004 00000002", "3F06 0004 00000000");
  EXPECT_EQ(MxfSource(folder.Write("no_index.mxf", withoutIndex)).opened, E_FAIL);
}

// Those of MPEG-2 do: the index that is built from them gives the packets that the file's own index gives, with
// their key frames and the times at which they show.
TEST(MxfOpen, LearnsTheOrderOfMpeg2PicturesThatNoIndexTells) {
  const ScratchDir folder;
  // One clip has open groups, where B pictures stored behind a key frame need the group before it;
  // in the other, `+cgop` closes each group.
  for (const Path& clip :
       {LongGopClip(), MakeClip({.name = "closed.mxf",
                       .options = "-c:v mpeg2video -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000",
                       .frames = 40,
                       .audioChannels = 2})}) {
    Bytes withoutIndex = ReadBytes(clip);
    PatchAll(withoutIndex, "3F06 0004 00000002", "3F06 0004 00000000");
    const std::vector<Track> expected = MxfSource(clip).ReadAll();
    // Two empty results would be equal and prove nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(MxfSource(folder.Write("no_index.mxf", withoutIndex)).ReadAll() == expected) << clip;
  }
}

}  // namespace
}  // namespace drevo::test
