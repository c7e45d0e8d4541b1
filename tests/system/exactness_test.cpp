// Every frame carries exactly its own sound, whatever wrote the file and whatever the order of requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "system/exactness.h"

namespace drevo::test {
namespace {

/// Pictures that any container takes and that seek quickly.
const std::string kH264 = "-c:v libx264 -preset ultrafast -g 10 -bf 2";

std::string Ffmpeg(const std::string& name, const std::string& options) {
  return "ffmpeg -v error -nostdin -i {master} " + options + " " + name;
}

/// Pictures from ffmpeg and sound from GStreamer's own encoder, put together by one of GStreamer's muxers.
std::string Gstreamer(const std::string& name, const std::string& encoder, const std::string& muxer) {
  return "ffmpeg -v error -nostdin -i {master} -map 0:v " + kH264 +
         " -bf 0 video.mkv -map 0:a sound.wav &&"
         " gst-launch-1.0 -q filesrc location=video.mkv ! matroskademux ! h264parse ! queue ! " +
         muxer + " name=mux ! filesink location=" + name + " filesrc location=sound.wav ! wavparse ! audioconvert ! " +
         encoder + " ! queue ! mux.";
}

const ExactClip kClips[] = {
    {.name = "pcm.mov", .command = Ffmpeg("pcm.mov", kH264 + " -c:a pcm_s16le")},
    {.name = "aac.mp4", .command = Ffmpeg("aac.mp4", kH264 + " -c:a aac -aac_pns 0")},
    {.name = "aac_no_edit.mp4", .command = Ffmpeg("aac_no_edit.mp4", kH264 + " -c:a aac -aac_pns 0 -use_editlist 0")},
    {.name = "aac.mov", .command = Ffmpeg("aac.mov", kH264 + " -c:a aac -aac_pns 0")},
    {.name = "aac_fragments.mp4",
     .command = Ffmpeg("aac_fragments.mp4", kH264 + " -c:a aac -aac_pns 0 -movflags frag_keyframe+empty_moov")},
    {.name = "aac.ts", .command = Ffmpeg("aac.ts", kH264 + " -c:a aac -aac_pns 0")},
    {.name = "aac.mkv", .command = Ffmpeg("aac.mkv", kH264 + " -c:a aac -aac_pns 0")},
    {.name = "mp3.avi", .command = Ffmpeg("mp3.avi", kH264 + " -c:a libmp3lame")},
    {.name = "mp2.mpg", .command = Ffmpeg("mp2.mpg", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2")},
    {.name = "ac3.mkv", .command = Ffmpeg("ac3.mkv", kH264 + " -c:a ac3"), .noise = 0.1},
    {.name = "flac.mkv", .command = Ffmpeg("flac.mkv", kH264 + " -c:a flac")},
    {.name = "pcm24.mov",
     .command = Ffmpeg("pcm24.mov", kH264 + " -c:a pcm_s24le"),
     .sampleFormat = "s32",
     .outputBits = 16},
    {.name = "pcm32.mov",
     .command = Ffmpeg("pcm32.mov", kH264 + " -c:a pcm_s32le"),
     .sampleFormat = "s32",
     .outputBits = 16},
    {.name = "gst_aac.ts", .command = Gstreamer("gst_aac.ts", "voaacenc ! aacparse", "mpegtsmux")},
    {.name = "gst_pcm.mov", .command = Gstreamer("gst_pcm.mov", "identity", "qtmux")},
    {.name = "gst_pcm.avi", .command = Gstreamer("gst_pcm.avi", "identity", "avimux")},
    {.name = "gst_pcm.mkv", .command = Gstreamer("gst_pcm.mkv", "identity", "matroskamux")},
    {.name = "cut.mp4",
     .command = "ffmpeg -v error -nostdin -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 whole.mp4 &&"
                " ffmpeg -v error -nostdin -ss 0.3 -i whole.mp4 -c copy cut.mp4",
     .frames = 75},
    {.name = "sound_late.mp4",
     .command = "ffmpeg -v error -nostdin -i {master} -itsoffset 0.2 -i {master} -map 0:v -map 1:a " + kH264 +
                " -c:a aac -aac_pns 0 sound_late.mp4"},
    {.name = "sound_early.mp4",
     .command = "ffmpeg -v error -nostdin -itsoffset 0.2 -i {master} -i {master} -map 0:v -map 1:a " + kH264 +
                " -c:a aac -aac_pns 0 sound_early.mp4"},
    {.name = "pcm.mxf", .command = Ffmpeg("pcm.mxf", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le")},
    {.name = "pcm_ffmpeg.mxf",
     .command = Ffmpeg("pcm_ffmpeg.mxf", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le"),
     .openOptions = "mxf.force_ffmpeg=true"},
    {.name = "pal.dv", .command = Ffmpeg("pal.dv", "-s 720x576 -c:v dvvideo -c:a pcm_s16le -f dv")},
    {.name = "ntsc.dv",
     .command = Ffmpeg("ntsc.dv", "-s 720x480 -pix_fmt yuv411p -c:v dvvideo -c:a pcm_s16le -f dv"),
     .rate = "30000/1001"},
    {.name = "mp3.mkv", .command = Ffmpeg("mp3.mkv", kH264 + " -c:a libmp3lame")},
    {.name = "mp2.ts", .command = Ffmpeg("mp2.ts", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2")},
    {.name = "ac3.ts", .command = Ffmpeg("ac3.ts", kH264 + " -c:a ac3"), .noise = 0.1},
    {.name = "pcm.avi", .command = Ffmpeg("pcm.avi", kH264 + " -c:a pcm_s16le")},
    {.name = "sound.wav", .command = "cp {master} sound.wav", .width = 0},
    {.name = "sound.mp3", .command = Ffmpeg("sound.mp3", "-c:a libmp3lame"), .width = 0},
    {.name = "sound.aac", .command = Ffmpeg("sound.aac", "-c:a aac -aac_pns 0"), .width = 0},
};

class Exactness : public testing::TestWithParam<ExactClip> {};

TEST_P(Exactness, EveryFrameHasItsOwnPictureAndSound) { EXPECT_EQ(Describe(CheckExactness(GetParam())), ""); }

std::string TestName(const testing::TestParamInfo<ExactClip>& clip) {
  std::string name = clip.param.name;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Clips, Exactness, testing::ValuesIn(kClips), TestName);

}  // namespace
}  // namespace drevo::test
