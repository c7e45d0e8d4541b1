// Every frame carries exactly its own sound, whatever wrote the file and whatever the order of requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "drevo/records.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/dv_in_avi.h"
#include "support/rows_for_threads.h"
#include "system/exactness.h"

namespace drevo::test {
namespace {

/// Pictures that any container takes and that seek quickly.
const std::string kH264 = "-c:v libx264 -preset ultrafast -g 10 -bf 2";

std::string Ffmpeg(const std::string& name, const std::string& options) {
  return "ffmpeg -v error -nostdin -i {master} " + options + " " + name;
}

/// Pictures for WebM.
const std::string kVp8 = "-c:v libvpx -deadline realtime -cpu-used 8 -g 10 -b:v 500k";

/// Pictures from ffmpeg and sound from GStreamer's own encoder, put together by one of GStreamer's muxers.
std::string Gstreamer(const std::string& name, const std::string& encoder, const std::string& muxer) {
  return "ffmpeg -v error -nostdin -i {master} -map 0:v " + kH264 +
         " -bf 0 video.mkv -map 0:a sound.wav &&"
         " gst-launch-1.0 -q filesrc location=video.mkv ! matroskademux ! h264parse ! queue ! " +
         muxer + " name=mux ! filesink location=" + name + " filesrc location=sound.wav ! wavparse ! audioconvert ! " +
         encoder + " ! queue ! mux.";
}

/// Pictures from GStreamer's x264enc with two B pictures (and `options`), and sound from its `encoder`, put together by
/// its `muxer`.
std::string GstreamerX264(const std::string& name, const std::string& options, const std::string& encoder,
                          const std::string& muxer) {
  return "ffmpeg -v error -nostdin -i {master} -map 0:v -pix_fmt yuv420p -f yuv4mpegpipe video.y4m -map 0:a sound.wav "
         "&&"
         " gst-launch-1.0 -q filesrc location=video.y4m ! decodebin ! videoconvert ! x264enc key-int-max=12 bframes=2" +
         options + " ! h264parse ! queue ! " + muxer + " name=mux ! filesink location=" + name +
         " filesrc location=sound.wav ! wavparse ! audioconvert ! " + encoder + " ! queue ! mux.";
}

/// The same, with VP8 pictures, for WebM.
std::string GstreamerWebm(const std::string& name, const std::string& encoder) {
  return "ffmpeg -v error -nostdin -i {master} -map 0:v " + kVp8 +
         " video.webm -map 0:a sound.wav &&"
         " gst-launch-1.0 -q filesrc location=video.webm ! matroskademux ! queue ! webmmux name=mux ! filesink "
         "location=" +
         name + " filesrc location=sound.wav ! wavparse ! audioconvert ! " + encoder + " ! queue ! mux.";
}

/// Theora pictures from ffmpeg and sound from GStreamer's own encoder, put together by its Ogg muxer.
std::string GstreamerOgg(const std::string& name, const std::string& encoder) {
  return "ffmpeg -v error -nostdin -i {master} -map 0:v -c:v libtheora -g 12 video.ogg -map 0:a sound.wav &&"
         " gst-launch-1.0 -q filesrc location=video.ogg ! oggdemux ! theoraparse ! queue ! oggmux name=mux ! filesink"
         " location=" +
         name + " filesrc location=sound.wav ! wavparse ! audioconvert ! " + encoder + " ! queue ! mux.";
}

/// Sound in two tracks at two rates: the frames carry both at the first one's.
const ExactClip kTwoRates = {
    .name = "pcm48_pcm44.mov",
    .command = Ffmpeg("pcm48_pcm44.mov", "-map 0:v -map 0:a -map 0:a " + kH264 + " -c:a pcm_s16le -ar:a:1 44100"),
    .outputBits = 16,
    .outputRate = 48000};

/// Pictures that keep off the grid of the rate. An index stands for a time on that grid, which such a picture need not
/// fill, so they are walked in order, forwards and backwards from beyond the end, and reached at random by time.
constexpr unsigned kOffTheGrid = kForward | kBackward | kFromBeyondTheEnd | kByTime;

/// Video from x264 with its stamps from a timecode file of runs of 20, 40 and 60 ms, the sound put beside it by
/// mkvmerge.
const std::string kX264WithTimecodes =
    "awk 'BEGIN { print \"# timecode format v2\"; split(\"20 40 60\", ms, \" \");"
    " for (i = 0; i < 50; ++i) { print t + 0; t += ms[int(i / 5) % 3 + 1] } }' > tc.txt &&"
    " ffmpeg -v error -nostdin -i {master} -map 0:v -pix_fmt yuv420p -f yuv4mpegpipe - |"
    " x264 --quiet --demuxer y4m --tcfile-in tc.txt --keyint 10 -o video.mkv - &&"
    " ffmpeg -v error -nostdin -i {master} -map 0:a sound.wav && mkvmerge -q -o x264_timecodes.mkv video.mkv sound.wav";

/// Xvid's B pictures packed each with the reference picture before them, a placeholder in the reference picture's
/// place: FFmpeg's muxer leaves a gap before the first packet, as Xvid hands it its pictures late, which the copy
/// closes.
const std::string kPackedBitstream =
    "ffmpeg -v error -nostdin -i {master} -c:v libxvid -bf 2 -c:a libmp3lame late.avi &&"
    " ffmpeg -v error -nostdin -i late.avi -c copy -bsf:v setts=dts=N packed_mp3.avi";

/// mkvmerge's stamps from a timestamps file: 30 ms apart, with a gap of 80 to 140 ms before every ninth picture.
const std::string kMkvmergeWithTimestamps =
    "awk 'BEGIN { print \"# timestamp format v2\"; for (i = 0; i < 50; ++i) { print t + 0;"
    " t += i % 9 == 4 ? 80 + 15 * (i % 5) : 30 } }' > ts.txt &&"
    " ffmpeg -v error -nostdin -i {master} -map 0:v " +
    kH264 +
    " -bf 0 video.mkv -map 0:a sound.wav &&"
    " (mkvmerge -q -o gaps.mkv --timestamps 0:ts.txt video.mkv sound.wav || [ $? = 1 ])";

/// H.264 in `name` whose units of the kinds in `kinds` (1 for slices of other pictures, 5 for those of key frames) end
/// in `zeros` zero bytes, as phones and hardware encoders pad them; ffmpeg copies them into the container as they are.
std::string ZeroPadded(const std::string& name, const std::string& kinds, int zeros) {
  return "ffmpeg -v error -nostdin -i {master} -an -c:v libx264 -profile:v high -g 30 -bf 0 -f h264 units.h264 &&"
         " python3 -c \"units = [u.rstrip(b'\\0') for u in open('units.h264', 'rb').read()"
         ".split(b'\\0\\0\\1')[1:]]; open('padded.h264', 'wb').write(b''.join(b'\\0\\0\\0\\1' + u + bytes(" +
         std::to_string(zeros) + " if u[0] & 31 in (" + kinds +
         ",) else 0) for u in units))\" && ffmpeg -v error -nostdin -r 25 -i padded.h264 -i {master} -map 0:v"
         " -map 1:a -c:v copy -c:a aac -aac_pns 0 " +
         name;
}

/// An MPEG-2 stream of its own copied into a DVD's program stream by ffmpeg, with the sound `lead` seconds before the
/// pictures (after them where negative): no stamp comes with its first picture, the I picture stored before two B
/// pictures, and the first stamp is that of the B picture that shows after it.
std::string UnstampedFirstPicture(const std::string& name, const std::string& lead) {
  return "ffmpeg -v error -nostdin -i {master} -an -c:v mpeg2video -g 12 -bf 2 -f mpeg2video pictures.m2v &&"
         " ffmpeg -v error -nostdin -i {master} -vn -c:a mp2 sound.mp2 && ffmpeg -v error -nostdin -itsoffset " +
         lead + " -i pictures.m2v -i sound.mp2 -map 0 -map 1 -c copy -f vob " + name;
}

/// A copy of a recording of Debian's forensics-samples-files.
std::string Recording(const std::string& path, const std::string& name) {
  return "cp " + Quote("/usr/share/forensics-samples/original-files/" + path) + " " + name;
}

/// Film with 3:2 repeat-field flags from mpeg2enc, in a program stream from mplex.
const std::string kPulldown =
    "ffmpeg -v error -nostdin -i {master} -map 0:v -pix_fmt yuv420p -f yuv4mpegpipe - |"
    " mpeg2enc -v 0 -f 3 -F 1 -p -g 6 -G 12 -b 2000 -o film.m2v &&"
    " ffmpeg -v error -nostdin -i {master} -map 0:a -c:a mp2 -b:a 384k sound.mp2 &&"
    " mplex -v 0 -f 8 -o pulldown.vob film.m2v sound.mp2";

const std::string kPulldownAc3 =
    "ffmpeg -v error -nostdin -i {master} -map 0:v -pix_fmt yuv420p -f yuv4mpegpipe - |"
    " mpeg2enc -v 0 -f 3 -F 1 -p -g 6 -G 12 -b 2000 -o film.m2v &&"
    " ffmpeg -v error -nostdin -i {master} -map 0:a -c:a ac3 sound.ac3 &&"
    " mplex -v 0 -f 8 -o pulldown_ac3.vob film.m2v sound.ac3";

/// DV written by libdv's encodedv from numbered pictures and the master's sound. This encodedv frees its arguments
/// before it reads them, so a poptFreeContext that does nothing keeps them.
std::string Encodedv(const std::string& name, const std::string& size) {
  return "printf 'void poptFreeContext(void* c) { (void)c; }' | cc -shared -fPIC -x c -o keep_arguments.so - &&"
         " mkdir pictures && ffmpeg -v error -nostdin -i {master} -map 0:v -s " +
         size +
         " -start_number 0 pictures/%04d.ppm &&"
         " ffmpeg -v error -nostdin -i {master} -map 0:a -bitexact -map_metadata -1 sound.wav &&"
         " LD_PRELOAD=\"./keep_arguments.so $LD_PRELOAD\" encodedv -a wav pictures/%04d.ppm sound.wav > " +
         name;
}

/// PAL DV from encodedv whose frames hold as many samples as a camera in unlocked mode might give them: the count in
/// every audio source pack of each frame is rewritten, around the 1920 of locked mode and drifting from it.
const std::string kUnlockedDv =
    Encodedv("encoded.dv", "720x576") +
    " && cat > recount.c <<'END'\n"
    "#include <stdio.h>\n"
    "int main(int argc, char** argv) {\n"
    "  static const int change[] = {0, -7, 5, -2, 9, -11, 3};\n"
    "  static unsigned char frame[144000];\n"
    "  FILE* in = fopen(argv[1], \"rb\");\n"
    "  FILE* out = fopen(argv[2], \"wb\");\n"
    "  for (long k = 0; argc == 3 && fread(frame, sizeof frame, 1, in) == 1; ++k) {\n"
    "    for (int block = 0; block < 12 * 9; ++block) {\n"
    "      unsigned char* pack = frame + block / 9 * 12000 + (6 + 16 * (block % 9)) * 80 + 3;\n"
    "      if (pack[0] == 0x50) pack[1] = (pack[1] & 0xC0) | (24 + change[k % 7]);\n"
    "    }\n"
    "    fwrite(frame, sizeof frame, 1, out);\n"
    "  }\n"
    "  return fclose(out);\n"
    "}\n"
    "END\n"
    "cc -o recount recount.c && ./recount encoded.dv unlocked.dv";

/// The unlocked frames so.
const std::string kUnlockedDvInAvi = kUnlockedDv + DvInAvi("unlocked.dv", "unlocked_dv.avi", false);

/// NTSC DV from encodedv, with the sound of its frames beside them as a track of its own, put together by GStreamer's
/// `muxer`: qtmux takes the pictures alone, mxfmux whole DV frames, which keep their sound too. mxfmux numbers its
/// tracks in the order in which their formats reach it, and so takes the pictures' first.
std::string GstreamerDv(const std::string& name, const std::string& muxer) {
  const std::string pictures = muxer == "mxfmux"
                                   ? "filesrc location=ntsc.dv blocksize=120000 !"
                                     " video/x-dv,systemstream=true,width=720,height=480,framerate=30000/1001"
                                   : "filesrc location=ntsc.dv ! dvdemux ! queue ! video/x-dv";
  return Encodedv("ntsc.dv", "720x480") + " && " + GstreamerInOrder("mux") + " " + pictures + " ! " + muxer +
         " name=mux ! filesink location=" + name +
         " filesrc location=ntsc.dv ! dvdemux name=dv dv.audio ! queue ! audioconvert ! audio/x-raw,format=S16LE !"
         " mux.";
}

/// Pictures from mpeg2enc and sound from ffmpeg, put into a program stream by mplex.
std::string Mplex(const std::string& name, const std::string& sound) {
  return "ffmpeg -v error -nostdin -i {master} -map 0:v -pix_fmt yuv420p -f yuv4mpegpipe - |"
         " mpeg2enc -v 0 -f 3 -g 6 -G 12 -b 4000 -o video.m2v &&"
         " ffmpeg -v error -nostdin -i {master} -map 0:a " +
         sound + " && mplex -v 0 -f 3 -o " + name + " video.m2v sound.*";
}

/// Pictures from x264, written raw to video.264, put together with the sound by `muxer`.
std::string X264(const std::string& sound, const std::string& muxer) {
  return "ffmpeg -v error -nostdin -i {master} -map 0:v -pix_fmt yuv420p -f yuv4mpegpipe - |"
         " x264 --quiet --demuxer y4m --keyint 10 --bframes 2 -o video.264 - &&"
         " ffmpeg -v error -nostdin -i {master} -map 0:a " +
         sound + " && " + muxer;
}

/// Pictures from ffmpeg and an MP3 file from LAME, which begins with LAME's header frame, put together by one of
/// GStreamer's muxers, whose parser keeps that frame as a packet.
std::string GstreamerMp3File(const std::string& name, const std::string& muxer) {
  return "ffmpeg -v error -nostdin -i {master} -map 0:v " + kH264 +
         " -bf 0 video.mkv -map 0:a -c:a libmp3lame sound.mp3 &&"
         " gst-launch-1.0 -q filesrc location=video.mkv ! matroskademux ! h264parse ! queue ! " +
         muxer + " name=mux ! filesink location=" + name +
         " filesrc location=sound.mp3 ! mpegaudioparse ! queue ! mux.";
}

/// Takes the sound from 0.8 s to 1.2 s out, leaving the stamps after it as they were.
const std::string kSoundHole = "-af \"aselect='not(between(t,0.8,1.2))'\" ";
/// The same hole, a whole number of 500 samples long, in sound cut into packets of 1024 samples.
const std::string kSoundHoleWithinAPacket =
    "-af \"asetnsamples=n=500,aselect='not(between(t,0.8,1.2))',asetnsamples=n=1024\" ";

const ExactClip kClips[] = {
    {.name = "pcm.mov", .command = Ffmpeg("pcm.mov", kH264 + " -c:a pcm_s16le")},
    {.name = "aac.mp4", .command = Ffmpeg("aac.mp4", kH264 + " -c:a aac -aac_pns 0")},
    {.name = "aac_no_edit.mp4", .command = Ffmpeg("aac_no_edit.mp4", kH264 + " -c:a aac -aac_pns 0 -use_editlist 0")},
    {.name = "aac.mov", .command = Ffmpeg("aac.mov", kH264 + " -c:a aac -aac_pns 0")},
    {.name = "aac_fragments.mp4",
     .command = Ffmpeg("aac_fragments.mp4", kH264 + " -c:a aac -aac_pns 0 -movflags frag_keyframe+empty_moov")},
    // A DASH presentation of fragments, whose edit lists start the sound 1024 samples into its first block.
    {.name = "aac.mpd",
     .command = Ffmpeg("aac.mpd", kH264 + " -c:a aac -aac_pns 0 -f dash -seg_duration 1"),
     .overHttp = true},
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
    {.name = "long_first.mp4",
     .command = Ffmpeg("long_first.mp4", "-vf \"settb=1/90000,setpts='if(eq(N,0),0,PTS+0.15/TB)'\" " + kH264 +
                                             " -bf 0 -fps_mode vfr -enc_time_base 1/90000 -video_track_timescale 90000 "
                                             "-frames:v 46 -c:a aac -aac_pns 0"),
     .routes = kOffTheGrid},
    {.name = "x264_timecodes.mkv", .command = kX264WithTimecodes, .routes = kOffTheGrid},
    {.name = "gaps.mkv", .command = kMkvmergeWithTimestamps, .routes = kOffTheGrid},
    {.name = "mpeg4_mp3.avi", .command = Ffmpeg("mpeg4_mp3.avi", "-c:v mpeg4 -c:a libmp3lame"), .routes = kOffTheGrid},
    {.name = "packed_mp3.avi", .command = kPackedBitstream},
    // Xvid hands FFmpeg's muxer its pictures late, which leaves a slot empty after the first picture, and one after
    // each later key frame: the picture before shows on through them.
    {.name = "xvid_mp3.avi",
     .command = Ffmpeg("xvid_mp3.avi", "-c:v libxvid -bf 2 -c:a libmp3lame"),
     .routes = kOffTheGrid},
    {.name = "pulldown.vob", .command = kPulldown, .rate = "24000/1001", .routes = kOffTheGrid},
    {.name = "pulldown_ac3.vob",
     .command = kPulldownAc3,
     .rate = "24000/1001",
     .frames = 240,
     .noise = 0.1,
     .routes = kOffTheGrid},
    {.name = "repeats.ogg",
     .command =
         Ffmpeg("repeats.ogg",
                "-vf \"select='not(between(mod(n,12),4,6))'\" -fps_mode vfr -c:v libtheora -g 12 -c:a libvorbis"),
     .routes = kOffTheGrid},
    {.name = "opus.mkv", .command = Ffmpeg("opus.mkv", kH264 + " -c:a libopus")},
    // Sound with a hole of 0.4 s in its stamps, which decoding from the start keeps: silence over it on every route.
    {.name = "sound_gap.ts", .command = Ffmpeg("sound_gap.ts", kSoundHole + kH264 + " -c:a aac -aac_pns 0")},
    // In Matroska, whose stamps in milliseconds do not tell where the blocks after the hole start to the sample.
    {.name = "sound_gap.mkv", .command = Ffmpeg("sound_gap.mkv", kSoundHole + kH264 + " -c:a aac -aac_pns 0")},
    // Opus decodes the blocks after the hole from what it decoded before it, which a position shortly after the hole
    // reaches only in part (the readme says so).
    {.name = "sound_gap_opus.mkv",
     .command = Ffmpeg("sound_gap_opus.mkv", kSoundHole + kH264 + " -c:a libopus"),
     .noise = 0.02},
    // Where a block's length the codec alone tells: FLAC's frame headers at 44.1 kHz, whose blocks end off the
    // milliseconds, the modes of Vorbis's packets, and PCM's bytes, whose hole ends within a packet.
    {.name = "sound_gap_flac.mkv",
     .command = Ffmpeg("sound_gap_flac.mkv", kSoundHole + kH264 + " -c:a flac"),
     .sampleRate = 44100},
    // A hole before the last block of FLAC, which its decoder on frame threads gives out only at the end, however few
    // its threads.
    {.name = "sound_gap_end_flac.mkv",
     .command = Ffmpeg("sound_gap_end_flac.mkv", "-af \"aselect='not(between(t,1.75,1.9))'\" " + kH264 + " -c:a flac"),
     .sampleRate = 44100},
    {.name = "sound_gap_vorbis.mkv", .command = Ffmpeg("sound_gap_vorbis.mkv", kSoundHole + kH264 + " -c:a libvorbis")},
    {.name = "sound_gap_pcm.mkv",
     .command = Ffmpeg("sound_gap_pcm.mkv", kSoundHoleWithinAPacket + kH264 + " -c:a pcm_s16le")},
    {.name = "opus.webm", .command = Ffmpeg("opus.webm", kVp8 + " -c:a libopus")},
    {.name = "vorbis.webm", .command = Ffmpeg("vorbis.webm", kVp8 + " -c:a libvorbis")},
    {.name = "gst_vorbis.mkv", .command = Gstreamer("gst_vorbis.mkv", "vorbisenc", "matroskamux")},
    {.name = "gst_vorbis.webm", .command = GstreamerWebm("gst_vorbis.webm", "vorbisenc")},
    {.name = "gst_opus.mkv", .command = Gstreamer("gst_opus.mkv", "opusenc", "matroskamux")},
    {.name = "gst_opus.webm", .command = GstreamerWebm("gst_opus.webm", "opusenc")},
    {.name = "aac.flv", .command = Ffmpeg("aac.flv", kH264 + " -c:a aac -aac_pns 0")},
    {.name = "gst_aac.flv", .command = Gstreamer("gst_aac.flv", "voaacenc ! aacparse", "flvmux")},
    {.name = "gst_aac.mp4", .command = Gstreamer("gst_aac.mp4", "voaacenc ! aacparse", "mp4mux")},
    {.name = "gst_aac.mov", .command = Gstreamer("gst_aac.mov", "voaacenc ! aacparse", "qtmux")},
    {.name = "theora_opus.ogg", .command = Ffmpeg("theora_opus.ogg", "-c:v libtheora -g 12 -c:a libopus")},
    {.name = "theora_vorbis.ogg", .command = Ffmpeg("theora_vorbis.ogg", "-c:v libtheora -g 12 -c:a libvorbis")},
    {.name = "gst_theora_opus.ogg", .command = GstreamerOgg("gst_theora_opus.ogg", "audioresample ! opusenc")},
    {.name = "gst_theora_vorbis.ogg", .command = GstreamerOgg("gst_theora_vorbis.ogg", "vorbisenc")},
    {.name = "sound.wav", .command = "cp {master} sound.wav", .width = 0},
    {.name = "sound.mp3", .command = Ffmpeg("sound.mp3", "-c:a libmp3lame"), .width = 0},
    // ADPCM whose header states a byte rate other than its blocks', as FFmpeg's encoders write it.
    {.name = "ima.wav", .command = Ffmpeg("ima.wav", "-c:a adpcm_ima_wav"), .width = 0},
    {.name = "ms_adpcm.wav", .command = Ffmpeg("ms_adpcm.wav", "-c:a adpcm_ms"), .width = 0},
    {.name = "sound.aac", .command = Ffmpeg("sound.aac", "-c:a aac -aac_pns 0"), .width = 0},
    {.name = "sound.ogg", .command = Ffmpeg("sound.ogg", "-c:a libvorbis"), .width = 0},
    // Long enough for pages that FFmpeg stamps right after a seek, and a last page that it does not.
    {.name = "long.ogg", .command = Ffmpeg("long.ogg", "-c:a libvorbis -b:a 192k"), .frames = 200, .width = 0},
    {.name = "sound.opus", .command = Ffmpeg("sound.opus", "-c:a libopus"), .width = 0},
    {.name = "sound_vorbis.mkv", .command = Ffmpeg("sound_vorbis.mkv", "-c:a libvorbis"), .width = 0},
    {.name = "sound.flac", .command = Ffmpeg("sound.flac", "-c:a flac"), .width = 0},
    // Opus in WebM as a site gives it, whose first packet is stamped the pre-skip before 0, and AAC at 44.1 kHz whose
    // last block holds a few samples.
    {.name = "sound_opus.webm", .command = Ffmpeg("sound_opus.webm", "-c:a libopus"), .width = 0},
    {.name = "sound44.m4a", .command = Ffmpeg("sound44.m4a", "-c:a aac -aac_pns 0"), .width = 0, .sampleRate = 44100},
    // A broadcaster's MXF: 24-bit sound in a mono track for each channel.
    {.name = "mono24.mxf",
     .command = "ffmpeg -v error -nostdin -i {master} -filter_complex"
                " \"[0:a]channelsplit=channel_layout=quad[a][b][c][d]\" -map 0:v -map \"[a]\" -map \"[b]\" -map \"[c]\""
                " -map \"[d]\" -c:v mpeg2video -g 12 -bf 2 -c:a pcm_s24le mono24.mxf",
     .channels = 4,
     .sampleFormat = "s32",
     .outputBits = 16},
    // A broadcaster's GXF: PCM in a mono track for each channel, in packets of 32768 samples stamped by the field, up
    // to a field after their first sample.
    {.name = "pcm.gxf",
     .command = "ffmpeg -v error -nostdin -i {master} -filter_complex \"[0:a]channelsplit[a][b]\" -map 0:v"
                " -map \"[a]\" -map \"[b]\" -s 720x576 -c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le pcm.gxf"},
    // DV, MPEG-2 and HEVC beside sound of their own, and the other tools' muxers.
    {.name = "dv.avi", .command = Ffmpeg("dv.avi", "-s 720x576 -c:v dvvideo -c:a pcm_s16le")},
    {.name = "ntsc_dv.avi",
     .command = Ffmpeg("ntsc_dv.avi", "-s 720x480 -pix_fmt yuv411p -c:v dvvideo -c:a pcm_s16le"),
     .rate = "30000/1001"},
    {.name = "encodedv_pal.dv", .command = Encodedv("encodedv_pal.dv", "720x576")},
    {.name = "encodedv_pal_32k.dv", .command = Encodedv("encodedv_pal_32k.dv", "720x576"), .sampleRate = 32000},
    {.name = "encodedv_ntsc.dv", .command = Encodedv("encodedv_ntsc.dv", "720x480"), .rate = "30000/1001"},
    {.name = "encodedv_ntsc_44k.dv",
     .command = Encodedv("encodedv_ntsc_44k.dv", "720x480"),
     .rate = "30000/1001",
     .sampleRate = 44100},
    {.name = "unlocked.dv", .command = kUnlockedDv},
    {.name = "unlocked_dv.avi", .command = kUnlockedDvInAvi},
    // Its sound starts up to a millisecond after each frame's stamp, and, in the first frames, after the picture.
    {.name = "encodedv_ntsc_44k.avi",
     .command = Encodedv("ntsc_44k.dv", "720x480") + DvInAvi("ntsc_44k.dv", "encodedv_ntsc_44k.avi", true),
     .rate = "30000/1001",
     .sampleRate = 44100},
    {.name = "mkvmerge_ac3.mkv",
     .command = X264("-c:a ac3 sound.ac3", "mkvmerge -q -o mkvmerge_ac3.mkv video.264 sound.ac3"),
     .noise = 0.1},
    {.name = "mkvmerge_pcm.mkv", .command = X264("sound.wav", "mkvmerge -q -o mkvmerge_pcm.mkv video.264 sound.wav")},
    {.name = "mkvmerge_aac.mkv",
     .command = X264("-c:a aac -aac_pns 0 sound.m4a", "mkvmerge -q -o mkvmerge_aac.mkv video.264 sound.m4a")},
    {.name = "mpeg2enc_ac3.mpg", .command = Mplex("mpeg2enc_ac3.mpg", "-c:a ac3 sound.ac3"), .noise = 0.1},
    {.name = "mpeg2enc_mp2.mpg", .command = Mplex("mpeg2enc_mp2.mpg", "-c:a mp2 -b:a 384k sound.mp2")},
    {.name = "phone.mov",
     .command = "ffmpeg -v error -nostdin -i {master} -itsoffset 0.021 -i {master} -map 0:v -map 1:a " + kH264 +
                " -bf 0 -c:a aac -aac_pns 0 -video_track_timescale 600 phone.mov"},
    {.name = "camera.mp4",
     .command = "ffmpeg -v error -nostdin -itsoffset 0.013 -i {master} -i {master} -map 0:v -map 1:a " + kH264 +
                " -c:a aac -aac_pns 0 -video_track_timescale 90000 camera.mp4"},
    {.name = "gst_mp3.mkv", .command = Gstreamer("gst_mp3.mkv", "lamemp3enc ! mpegaudioparse", "matroskamux")},
    {.name = "gst_flac.mkv", .command = Gstreamer("gst_flac.mkv", "flacenc ! flacparse", "matroskamux")},
    {.name = "gst_ac3.avi", .command = Gstreamer("gst_ac3.avi", "avenc_ac3 ! ac3parse", "avimux"), .noise = 0.1},
    {.name = "gst_pcm24.mov",
     .command = Gstreamer("gst_pcm24.mov", "audio/x-raw,format=S24LE", "qtmux"),
     .sampleFormat = "s32",
     .outputBits = 16},
    {.name = "ac3.mp4", .command = Ffmpeg("ac3.mp4", kH264 + " -c:a ac3"), .noise = 0.1},
    {.name = "mp3.mp4", .command = Ffmpeg("mp3.mp4", kH264 + " -c:a libmp3lame")},
    {.name = "mp2.mkv", .command = Ffmpeg("mp2.mkv", kH264 + " -c:a mp2")},
    {.name = "pcm24.avi",
     .command = Ffmpeg("pcm24.avi", kH264 + " -c:a pcm_s24le"),
     .sampleFormat = "s32",
     .outputBits = 16},
    {.name = "pcm24.mxf",
     .command = Ffmpeg("pcm24.mxf", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s24le"),
     .sampleFormat = "s32",
     .outputBits = 16},
    {.name = "sound24.wav", .command = "cp {master} sound24.wav", .width = 0, .sampleFormat = "s24", .outputBits = 16},
    {.name = "sound32.wav", .command = "cp {master} sound32.wav", .width = 0, .sampleFormat = "s32", .outputBits = 16},
    {.name = "gst_dv.avi",
     .command = Ffmpeg("pal.dv", "-s 720x576 -c:v dvvideo -c:a pcm_s16le -f dv") +
                " && gst-launch-1.0 -q filesrc location=pal.dv ! dvdemux name=dv dv.video ! queue ! video/x-dv !"
                " avimux name=mux ! filesink location=gst_dv.avi dv.audio ! queue ! audio/x-raw ! mux."},
    {.name = "hevc_pcm.mkv",
     .command =
         Ffmpeg("hevc_pcm.mkv",
                "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=10:bframes=2 -c:a pcm_s16le")},
    {.name = "gst_mp3.avi", .command = Gstreamer("gst_mp3.avi", "lamemp3enc ! mpegaudioparse", "avimux")},
    {.name = "gst_mp3.mp4", .command = Gstreamer("gst_mp3.mp4", "lamemp3enc ! mpegaudioparse", "mp4mux")},
    {.name = "flac.mp4", .command = Ffmpeg("flac.mp4", kH264 + " -c:a flac -strict -2")},
    {.name = "pcm24.mkv",
     .command = Ffmpeg("pcm24.mkv", kH264 + " -c:a pcm_s24le"),
     .sampleFormat = "s32",
     .outputBits = 16},
    {.name = "gst_mp2.ts", .command = Gstreamer("gst_mp2.ts", "twolamemp2enc ! mpegaudioparse", "mpegtsmux")},
    {.name = "gst_ac3.ts", .command = Gstreamer("gst_ac3.ts", "avenc_ac3 ! ac3parse", "mpegtsmux"), .noise = 0.1},
    // NTSC and high rates, sound that starts apart from the pictures, B pictures in containers of decoding stamps,
    // and the codecs and channel counts that broadcast and phone material carry.
    {.name = "ntsc_aac44.mp4",
     .command = Ffmpeg("ntsc_aac44.mp4", kH264 + " -c:a aac -aac_pns 0"),
     .rate = "30000/1001",
     .sampleRate = 44100},
    {.name = "ntsc_aac44.mov",
     .command = Ffmpeg("ntsc_aac44.mov", kH264 + " -c:a aac -aac_pns 0"),
     .rate = "30000/1001",
     .sampleRate = 44100},
    {.name = "ntsc_aac44.ts",
     .command = Ffmpeg("ntsc_aac44.ts", kH264 + " -c:a aac -aac_pns 0"),
     .rate = "30000/1001",
     .sampleRate = 44100},
    {.name = "ntsc_mp2_44.ts",
     .command = Ffmpeg("ntsc_mp2_44.ts", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2"),
     .rate = "30000/1001",
     .sampleRate = 44100},
    {.name = "ntsc_mpeg2_ac3.ts",
     .command = Ffmpeg("ntsc_mpeg2_ac3.ts", "-c:v mpeg2video -g 15 -bf 2 -c:a ac3"),
     .rate = "30000/1001",
     .noise = 0.1},
    {.name = "ntsc_pcm.avi", .command = Ffmpeg("ntsc_pcm.avi", kH264 + " -c:a pcm_s16le"), .rate = "30000/1001"},
    {.name = "ntsc_pcm.mxf",
     .command = Ffmpeg("ntsc_pcm.mxf", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le"),
     .rate = "30000/1001"},
    {.name = "ntsc_pcm_ffmpeg.mxf",
     .command = Ffmpeg("ntsc_pcm_ffmpeg.mxf", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le"),
     .rate = "30000/1001",
     .openOptions = "mxf.force_ffmpeg=true"},
    {.name = "ntsc_prores.mov",
     .command = Ffmpeg("ntsc_prores.mov", "-c:v prores_ks -profile:v 0 -c:a pcm_s24le"),
     .rate = "30000/1001",
     .sampleFormat = "s32",
     .outputBits = 16},
    {.name = "ntsc_mjpeg.avi", .command = Ffmpeg("ntsc_mjpeg.avi", "-c:v mjpeg -c:a pcm_s16le"), .rate = "30000/1001"},
    {.name = "ntsc_hevc.mp4",
     .command = Ffmpeg("ntsc_hevc.mp4",
                       "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=10:bframes=3:open-gop=1"
                       " -c:a aac -aac_pns 0"),
     .rate = "30000/1001",
     .sampleRate = 44100},
    {.name = "ntsc_cut.mp4",
     .command = "ffmpeg -v error -nostdin -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 whole.mp4 &&"
                " ffmpeg -v error -nostdin -ss 0.5 -i whole.mp4 -c copy ntsc_cut.mp4",
     .rate = "30000/1001",
     .frames = 90,
     .sampleRate = 44100},
    {.name = "ntsc_late.mp4",
     .command = "ffmpeg -v error -nostdin -i {master} -itsoffset 0.117 -i {master} -map 0:v -map 1:a " + kH264 +
                " -c:a aac -aac_pns 0 ntsc_late.mp4",
     .rate = "30000/1001",
     .sampleRate = 44100},
    {.name = "ntsc_early.ts",
     .command = "ffmpeg -v error -nostdin -itsoffset 0.117 -i {master} -i {master} -map 0:v -map 1:a " + kH264 +
                " -c:a aac -aac_pns 0 ntsc_early.ts",
     .rate = "30000/1001",
     .sampleRate = 44100},
    {.name = "gst_x264_ntsc.mp4",
     .command = GstreamerX264("gst_x264_ntsc.mp4", "", "voaacenc ! aacparse", "mp4mux"),
     .rate = "30000/1001"},
    {.name = "film_aac.mp4",
     .command = Ffmpeg("film_aac.mp4", kH264 + " -c:a aac -aac_pns 0"),
     .rate = "24000/1001",
     .sampleRate = 44100},
    {.name = "film_prores.mov",
     .command = Ffmpeg("film_prores.mov", "-c:v prores_ks -profile:v 0 -c:a pcm_s16le"),
     .rate = "24000/1001"},
    {.name = "p5994_aac.ts",
     .command = Ffmpeg("p5994_aac.ts", kH264 + " -c:a aac -aac_pns 0"),
     .rate = "60000/1001",
     .frames = 120,
     .sampleRate = 44100},
    {.name = "p5994_aac.mp4",
     .command = Ffmpeg("p5994_aac.mp4", kH264 + " -c:a aac -aac_pns 0"),
     .rate = "60000/1001",
     .frames = 120},
    {.name = "p50_aac.mkv",
     .command = Ffmpeg("p50_aac.mkv", kH264 + " -c:a aac -aac_pns 0"),
     .rate = "50",
     .frames = 100},
    {.name = "p60_ac3.ts",
     .command = Ffmpeg("p60_ac3.ts", kH264 + " -c:a ac3"),
     .rate = "60",
     .frames = 120,
     .noise = 0.1},
    {.name = "sound_late.ts",
     .command = "ffmpeg -v error -nostdin -i {master} -itsoffset 0.2 -i {master} -map 0:v -map 1:a " + kH264 +
                " -c:a aac -aac_pns 0 sound_late.ts"},
    {.name = "sound_early.ts",
     .command = "ffmpeg -v error -nostdin -itsoffset 0.2 -i {master} -i {master} -map 0:v -map 1:a " + kH264 +
                " -c:a aac -aac_pns 0 sound_early.ts"},
    {.name = "sound_late.mkv",
     .command = "ffmpeg -v error -nostdin -i {master} -itsoffset 0.2 -i {master} -map 0:v -map 1:a " + kH264 +
                " -c:a aac -aac_pns 0 sound_late.mkv"},
    {.name = "sound_early.mkv",
     .command = "ffmpeg -v error -nostdin -itsoffset 0.2 -i {master} -i {master} -map 0:v -map 1:a " + kH264 +
                " -c:a aac -aac_pns 0 sound_early.mkv"},
    {.name = "gst_open_gop.ts",
     .command = GstreamerX264("gst_open_gop.ts", " option-string=open-gop=1", "avenc_ac3 ! ac3parse", "mpegtsmux"),
     .noise = 0.1},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // 200 pictures, at 50 a second: release only.
    // Open groups of HEVC, whose B pictures form a pyramid: where a seek of the older mode lands within a group, it
    // goes back further, and the pictures after it still come out in the order in which they show.
    {.name = "hevc_open_ac3.ts",
     .command = Ffmpeg("hevc_open_ac3.ts",
                       "-c:v libx265 -preset ultrafast -x265-params "
                       "log-level=none:bframes=4:b-pyramid=1:open-gop=1:keyint=50 -c:a ac3"),
     .rate = "50",
     .frames = 200,
     .noise = 0.1},
#endif
    {.name = "hevc_aac.ts",
     .command =
         Ffmpeg("hevc_aac.ts",
                "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=10:bframes=2 -c:a aac -aac_pns 0")},
    {.name = "interlaced.ts",
     .command = Ffmpeg("interlaced.ts",
                       "-c:v libx264 -preset ultrafast -g 10 -bf 2 -flags +ildct+ilme -x264opts tff=1 -c:a mp2"),
     .height = 128},
    {.name = "mpeg4.mp4", .command = Ffmpeg("mpeg4.mp4", "-c:v mpeg4 -g 12 -bf 2 -c:a aac -aac_pns 0")},
    {.name = "mpeg4_b.avi", .command = Ffmpeg("mpeg4_b.avi", "-c:v mpeg4 -g 12 -bf 2 -c:a libmp3lame")},
    {.name = "vp9_opus.webm",
     .command = Ffmpeg("vp9_opus.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 10 -b:v 500k -c:a libopus")},
    {.name = "vorbis.mkv", .command = Ffmpeg("vorbis.mkv", kH264 + " -c:a libvorbis")},
    {.name = "opus.mp4", .command = Ffmpeg("opus.mp4", kH264 + " -c:a libopus")},
    {.name = "opus.ts", .command = Ffmpeg("opus.ts", kH264 + " -c:a libopus")},
    {.name = "eac3.ts", .command = Ffmpeg("eac3.ts", kH264 + " -c:a eac3"), .noise = 0.1},
    {.name = "eac3.mp4", .command = Ffmpeg("eac3.mp4", kH264 + " -c:a eac3"), .noise = 0.1},
    {.name = "alac.mov", .command = Ffmpeg("alac.mov", kH264 + " -c:a alac")},
    {.name = "pcm96.mov", .command = Ffmpeg("pcm96.mov", kH264 + " -c:a pcm_s16le"), .sampleRate = 96000},
    {.name = "mono.mp4", .command = Ffmpeg("mono.mp4", kH264 + " -c:a aac -aac_pns 0"), .channels = 1},
    {.name = "surround_aac.mp4", .command = Ffmpeg("surround_aac.mp4", kH264 + " -c:a aac -aac_pns 0"), .channels = 6},
    {.name = "surround_ac3.ts", .command = Ffmpeg("surround_ac3.ts", kH264 + " -c:a ac3"), .channels = 6, .noise = 0.1},
    // Sound at 44.1 kHz stamped by the sample, DTS stamped by the millisecond, and ffmpeg's fragments whose sound
    // leaves a gap after its first block, before the first picture.
    {.name = "mp3_44_ntsc.mp4",
     .command = Ffmpeg("mp3_44_ntsc.mp4", kH264 + " -c:a libmp3lame"),
     .rate = "30000/1001",
     .sampleRate = 44100},
    {.name = "ac3_44.mp4", .command = Ffmpeg("ac3_44.mp4", kH264 + " -c:a ac3"), .sampleRate = 44100, .noise = 0.1},
    {.name = "theora_vorbis44.ogg",
     .command = Ffmpeg("theora_vorbis44.ogg", "-c:v libtheora -g 12 -c:a libvorbis"),
     .sampleRate = 44100},
    {.name = "dts.mkv", .command = Ffmpeg("dts.mkv", kH264 + " -strict -2 -c:a dca"), .noise = 0.1},
    // DV beside sound of its own in MOV and MXF: ffmpeg cuts its PCM into packets of its own length, GStreamer's mxfmux
    // gives the edit units of 29.97 frames 1602 and 1601 samples in turn, which no sequence of five frames holds.
    {.name = "ntsc_dv.mov",
     .command = Ffmpeg("ntsc_dv.mov", "-s 720x480 -pix_fmt yuv411p -c:v dvvideo -c:a pcm_s16le"),
     .rate = "30000/1001"},
    {.name = "pal_dv.mov", .command = Ffmpeg("pal_dv.mov", "-s 720x576 -c:v dvvideo -c:a pcm_s16le")},
    {.name = "ntsc_dv.mxf",
     .command = Ffmpeg("ntsc_dv.mxf", "-s 720x480 -pix_fmt yuv411p -c:v dvvideo -c:a pcm_s16le"),
     .rate = "30000/1001"},
    {.name = "ntsc_dv_ffmpeg.mxf",
     .command = Ffmpeg("ntsc_dv_ffmpeg.mxf", "-s 720x480 -pix_fmt yuv411p -c:v dvvideo -c:a pcm_s16le"),
     .rate = "30000/1001",
     .openOptions = "mxf.force_ffmpeg=true"},
    {.name = "pal_dv.mxf", .command = Ffmpeg("pal_dv.mxf", "-s 720x576 -c:v dvvideo -c:a pcm_s16le")},
    {.name = "pal_dv_ffmpeg.mxf",
     .command = Ffmpeg("pal_dv_ffmpeg.mxf", "-s 720x576 -c:v dvvideo -c:a pcm_s16le"),
     .openOptions = "mxf.force_ffmpeg=true"},
    {.name = "gst_ntsc_dv.mov", .command = GstreamerDv("gst_ntsc_dv.mov", "qtmux"), .rate = "30000/1001"},
    {.name = "gst_ntsc_dv44.mov",
     .command = GstreamerDv("gst_ntsc_dv44.mov", "qtmux"),
     .rate = "30000/1001",
     .sampleRate = 44100},
    {.name = "gst_ntsc_dv.mxf", .command = GstreamerDv("gst_ntsc_dv.mxf", "mxfmux"), .rate = "30000/1001"},
    {.name = "gst_ntsc_dv_ffmpeg.mxf",
     .command = GstreamerDv("gst_ntsc_dv_ffmpeg.mxf", "mxfmux"),
     .rate = "30000/1001",
     .openOptions = "mxf.force_ffmpeg=true"},
    {.name = "gst_ntsc_dv44.mxf",
     .command = GstreamerDv("gst_ntsc_dv44.mxf", "mxfmux"),
     .rate = "30000/1001",
     .sampleRate = 44100},
    // Every sound track is given, its channels after those of the tracks before it; the second has the first's
    // channels the other way round.
    {.name = "two_aac.mkv",
     .command = "ffmpeg -v error -nostdin -i {master} -filter_complex \"[0:a]pan=stereo|c0=c1|c1=c0[turned]\""
                " -map 0:v -map 0:a -map \"[turned]\" " +
                kH264 + " -c:a aac -aac_pns 0 two_aac.mkv"},
    {.name = "ntsc_aac44.mkv",
     .command = Ffmpeg("ntsc_aac44.mkv", kH264 + " -c:a aac -aac_pns 0"),
     .rate = "30000/1001",
     .sampleRate = 44100},
    {.name = "ntsc_pcm.mkv", .command = Ffmpeg("ntsc_pcm.mkv", kH264 + " -c:a pcm_s16le"), .rate = "30000/1001"},
    {.name = "ntsc_fragments.mp4",
     .command = Ffmpeg("ntsc_fragments.mp4",
                       kH264 + " -c:a aac -aac_pns 0 -movflags frag_keyframe+empty_moov+default_base_moof"),
     .rate = "30000/1001"},
    // WMA, stamped by the millisecond, whose decoder gives nothing for its first two packets and holds its last block
    // back, from ffmpeg with WMV2 pictures and from GStreamer's ASF muxer.
    {.name = "wma.asf", .command = Ffmpeg("wma.asf", "-c:v wmv2 -c:a wmav2"), .sampleRate = 44100},
    {.name = "wma48.wmv", .command = Ffmpeg("wma48.wmv", "-c:v wmv2 -c:a wmav2")},
    {.name = "wma1.asf", .command = Ffmpeg("wma1.asf", "-c:v wmv2 -c:a wmav1"), .sampleRate = 44100},
    {.name = "gst_wma.asf",
     .command = "gst-launch-1.0 -q filesrc location={master} ! wavparse ! audioconvert ! avenc_wmav2 ! asfmux ! "
                "filesink location=gst_wma.asf",
     .width = 0,
     .sampleRate = 44100},
    {.name = "sound.wma", .command = Ffmpeg("sound.wma", "-c:a wmav2"), .width = 0},
    // TTA in Matroska, whose frames of 256/245 s its millisecond stamps round, with pictures and alone.
    {.name = "tta.mkv", .command = Ffmpeg("tta.mkv", kH264 + " -c:a tta")},
    {.name = "sound_tta.mka", .command = Ffmpeg("sound_tta.mka", "-c:a tta"), .width = 0},
    // Nellymoser in FLV, blocks of 256 samples stamped by the millisecond; its decoder fills the bands that it was
    // given no bits for with noise of its own, which differs after a seek.
    {.name = "nellymoser.flv",
     .command = Ffmpeg("nellymoser.flv", kH264 + " -c:a nellymoser"),
     .sampleRate = 44100,
     .noise = 0.02},
    // Speex alone in Ogg, whose first packet is stamped its encoder's delay before the start.
    {.name = "sound.spx", .command = Ffmpeg("sound.spx", "-c:a libspeex -f ogg"), .width = 0, .sampleRate = 16000},
    // RealMedia, whose first block of sound is stored before the first picture at the same time, and whose search by
    // time fails at some targets.
    {.name = "rv20_ac3.rm", .command = Ffmpeg("rv20_ac3.rm", "-c:v rv20 -g 12 -c:a ac3"), .noise = 0.1},
    // LPCM in a program stream, whose packets are stamped by a unit of sound that starts within them: from ffmpeg for
    // DVD and as a VOB, at 16 and 24 bits, and from mplex.
    {.name = "lpcm.vob", .command = Ffmpeg("lpcm.vob", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_dvd -f vob")},
    {.name = "lpcm_dvd.vob", .command = Ffmpeg("lpcm_dvd.vob", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_dvd -f dvd")},
    {.name = "lpcm24.vob",
     .command = Ffmpeg("lpcm24.vob", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_dvd -f vob"),
     .sampleFormat = "s32",
     .outputBits = 16},
    // Its packets hold a group of two samples and a half, so that a seek may land on one that starts within a group:
    // with short groups of pictures, most do.
    {.name = "lpcm24_short_groups.vob",
     .command = Ffmpeg("lpcm24_short_groups.vob", "-c:v mpeg2video -g 5 -bf 0 -c:a pcm_dvd -f vob"),
     .sampleFormat = "s32",
     .outputBits = 16},
    {.name = "mplex_lpcm.vob",
     .command = "ffmpeg -v error -nostdin -i {master} -map 0:v -pix_fmt yuv420p -f yuv4mpegpipe - |"
                " mpeg2enc -v 0 -f 8 -g 6 -G 12 -b 4000 -o video.m2v &&"
                " ffmpeg -v error -nostdin -i {master} -map 0:a -f s16be sound.lpcm &&"
                " mplex -v 0 -f 8 -L 48000:2:16 -o mplex_lpcm.vob video.m2v sound.lpcm"},
    // HE-AAC, whose decoder gives twice the samples of its core at twice its rate, AAC at low rates and in LATM,
    // Blu-ray's transport stream, streams cut by stream copy before and after their key frames, MPEG-1's system
    // stream, the layouts and joins of MP4 and MOV, Matroska without lacing, and film and 30 frames a second.
    {.name = "he_aac.mkv",
     .command = X264("-ar 24000 -c:a aac -aac_pns 0 sound.aac",
                     "mkvmerge -q -o he_aac.mkv video.264 --aac-is-sbr 0:1 sound.aac")},
    // MP4 copied from Matroska keeps mkvmerge's stamps, rounded to milliseconds, and ffmpeg's concat demuxer starts the
    // second file's priming over the end of the first.
    {.name = "remuxed.mp4",
     .command = X264("-c:a aac -aac_pns 0 sound.m4a",
                     "mkvmerge -q -o remux.mkv video.264 sound.m4a &&"
                     " ffmpeg -v error -nostdin -i remux.mkv -c copy remuxed.mp4")},
    {.name = "he_aac.mp4",
     .command = X264("-ar 24000 -c:a aac -aac_pns 0 sound.aac",
                     "mkvmerge -q -o he.mkv video.264 --aac-is-sbr 0:1 sound.aac &&"
                     " ffmpeg -v error -nostdin -i he.mkv -c copy he_aac.mp4")},
    {.name = "joined.mp4",
     .command = "ffmpeg -v error -nostdin -i {master} -t 1 " + kH264 +
                " -c:a aac -aac_pns 0 a.mp4 && ffmpeg -v error -nostdin -ss 1 -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 b.mp4 && printf 'file a.mp4\\nfile b.mp4\\n' > list.txt &&"
                " ffmpeg -v error -nostdin -f concat -i list.txt -c copy joined.mp4",
     .frames = 75},
    // Joins whose pieces end off the grid of blocks: the stamps of the second go back, those of the third on.
    {.name = "joined3.mov",
     .command = "ffmpeg -v error -nostdin -i {master} -t 0.7 " + kH264 +
                " -c:a aac -aac_pns 0 a.mov && ffmpeg -v error -nostdin -ss 0.7 -t 0.95 -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 b.mov && ffmpeg -v error -nostdin -ss 1.65 -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 c.mov && printf 'file a.mov\\nfile b.mov\\nfile c.mov\\n' > list.txt &&"
                " ffmpeg -v error -nostdin -f concat -i list.txt -c copy joined3.mov",
     .frames = 75},
    {.name = "aac8_mono.mp4",
     .command = Ffmpeg("aac8_mono.mp4", kH264 + " -c:a aac -aac_pns 0"),
     .channels = 1,
     .sampleRate = 8000},
    {.name = "aac22.ts", .command = Ffmpeg("aac22.ts", kH264 + " -c:a aac -aac_pns 0"), .sampleRate = 22050},
    {.name = "latm.ts", .command = Ffmpeg("latm.ts", kH264 + " -c:a aac -aac_pns 0 -mpegts_flags latm")},
    {.name = "aac.m2ts", .command = Ffmpeg("aac.m2ts", kH264 + " -c:a aac -aac_pns 0 -f mpegts -mpegts_m2ts_mode 1")},
    {.name = "cut.ts",
     .command = "ffmpeg -v error -nostdin -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 whole.ts && ffmpeg -v error -nostdin -ss 0.3 -i whole.ts -c copy cut.ts",
     .frames = 75},
    {.name = "cut_after.ts",
     .command = "ffmpeg -v error -nostdin -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 whole.ts && ffmpeg -v error -nostdin -i whole.ts -ss 0.3 -c copy cut_after.ts",
     .frames = 75},
    {.name = "mpeg1.mpg", .command = Ffmpeg("mpeg1.mpg", "-c:v mpeg1video -g 12 -bf 2 -c:a mp2 -f mpeg")},
    {.name = "mpeg1_mplex.mpg",
     .command = "ffmpeg -v error -nostdin -i {master} -map 0:v -pix_fmt yuv420p -f yuv4mpegpipe - |"
                " mpeg2enc -v 0 -f 0 -g 6 -G 12 -b 1500 -o video.m1v &&"
                " ffmpeg -v error -nostdin -i {master} -map 0:a -c:a mp2 -b:a 224k sound.mp2 &&"
                " mplex -v 0 -f 0 -o mpeg1_mplex.mpg video.m1v sound.mp2"},
    {.name = "faststart.mp4", .command = Ffmpeg("faststart.mp4", kH264 + " -c:a aac -aac_pns 0 -movflags faststart")},
    {.name = "negative_cts.mp4",
     .command = Ffmpeg("negative_cts.mp4", kH264 + " -c:a aac -aac_pns 0 -movflags negative_cts_offsets")},
    {.name = "cmaf.mp4",
     .command = Ffmpeg("cmaf.mp4", kH264 + " -c:a aac -aac_pns 0 -movflags"
                                           " cmaf+frag_keyframe+empty_moov+default_base_moof+negative_cts_offsets")},
    {.name = "gst_fragments.mp4",
     .command = Gstreamer("gst_fragments.mp4", "voaacenc ! aacparse", "mp4mux fragment-duration=500")},
    {.name = "timecode.mov", .command = Ffmpeg("timecode.mov", kH264 + " -c:a aac -aac_pns 0 -timecode 10:00:00:00")},
    {.name = "joined.mov",
     .command = "ffmpeg -v error -nostdin -i {master} -t 1 " + kH264 +
                " -c:a pcm_s16le a.mov && ffmpeg -v error -nostdin -ss 1 -i {master} " + kH264 +
                " -c:a pcm_s16le b.mov && printf 'file a.mov\\nfile b.mov\\n' > list.txt &&"
                " ffmpeg -v error -nostdin -f concat -i list.txt -c copy joined.mov",
     .frames = 75},
    {.name = "unlaced.mkv",
     .command =
         X264("-c:a aac -aac_pns 0 sound.m4a", "mkvmerge -q -o unlaced.mkv video.264 --disable-lacing sound.m4a")},
    {.name = "p24_aac.mp4", .command = Ffmpeg("p24_aac.mp4", kH264 + " -c:a aac -aac_pns 0"), .rate = "24"},
    {.name = "film48_aac.ts", .command = Ffmpeg("film48_aac.ts", kH264 + " -c:a aac -aac_pns 0"), .rate = "24000/1001"},
    {.name = "p30_aac.ts", .command = Ffmpeg("p30_aac.ts", kH264 + " -c:a aac -aac_pns 0"), .rate = "30", .frames = 60},
    // A phone's: the last step backwards seeks into the first group, where FFmpeg's seek leaves out the sound's
    // priming.
    {.name = "p30_aac.mp4",
     .command = Ffmpeg("p30_aac.mp4", kH264 + " -bf 0 -c:a aac -aac_pns 0"),
     .rate = "30",
     .frames = 60},
    // A phone's variable rate with holes, Matroska of block groups, cuts by stream copy that begin before their key
    // frame and inside its group, AAC at 44.1 kHz stamped by the millisecond, and a piece of GStreamer's splitmuxsink.
    {.name = "holes.mp4",
     .command = Ffmpeg("holes.mp4", "-vf \"select='not(between(mod(n,16),6,8))'\" " + kH264 +
                                        " -bf 0 -fps_mode vfr -video_track_timescale 90000 -c:a aac -aac_pns 0"),
     .rate = "30",
     .frames = 90,
     .routes = kOffTheGrid},
    {.name = "blockgroups.mkv",
     .command = X264("-c:a aac -aac_pns 0 sound.m4a",
                     "mkvmerge -q --engage no_simpleblocks -o blockgroups.mkv video.264 sound.m4a")},
    {.name = "cut_after.mp4",
     .command = "ffmpeg -v error -nostdin -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 whole.mp4 && ffmpeg -v error -nostdin -i whole.mp4 -ss 0.3 -c copy cut_after.mp4",
     .frames = 75},
    {.name = "cut_inside.ts",
     .command = "ffmpeg -v error -nostdin -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 whole.ts && ffmpeg -v error -nostdin -i whole.ts -ss 0.3 -copyinkf -c copy "
                "cut_inside.ts",
     .frames = 75},
    {.name = "aac44.mkv", .command = Ffmpeg("aac44.mkv", kH264 + " -c:a aac -aac_pns 0"), .sampleRate = 44100},
    {.name = "aac44.flv", .command = Ffmpeg("aac44.flv", kH264 + " -c:a aac -aac_pns 0"), .sampleRate = 44100},
    // On a busy machine about one run in six of this pipeline writes all its pieces and then never ends, so that it
    // has a short bound; a whole run takes well under a second.
    {.name = "gst_piece.mp4",
     .command = "ffmpeg -v error -nostdin -i {master} -map 0:v " + kH264 +
                " -bf 0 video.mkv -map 0:a sound.wav &&"
                " tool_seconds=10 gst-launch-1.0 -q filesrc location=video.mkv ! matroskademux ! h264parse ! queue !"
                " splitmuxsink name=mux location=piece%02d.mp4 max-size-time=800000000"
                " filesrc location=sound.wav ! wavparse ! audioconvert ! voaacenc ! aacparse ! queue ! mux.audio_%u"
                " && cp piece01.mp4 gst_piece.mp4",
     .frames = 75},
    // MP3 in FLV, AAC in AVI, a camera's Motion JPEG with IMA ADPCM, and GStreamer's fragments with B pictures.
    {.name = "mp3.flv", .command = Ffmpeg("mp3.flv", kH264 + " -c:a libmp3lame"), .sampleRate = 44100},
    {.name = "aac.avi", .command = Ffmpeg("aac.avi", kH264 + " -c:a aac -aac_pns 0")},
    {.name = "ima_mjpeg.avi", .command = Ffmpeg("ima_mjpeg.avi", "-c:v mjpeg -c:a adpcm_ima_wav")},
    {.name = "gst_x264_fragments.mp4",
     .command = GstreamerX264("gst_x264_fragments.mp4", "", "voaacenc ! aacparse", "mp4mux fragment-duration=400")},
    // 30 frames a second on Matroska's milliseconds, LPCM in mono, whose packets are stamped up to one packet late,
    // and QuickTime's IMA ADPCM, whose decoder in FFmpeg keeps the low bits of its predictor from block to block where
    // a block's own differ by less than 128 steps, so that its samples after a seek may differ by that much.
    {.name = "p30_aac.mkv",
     .command = Ffmpeg("p30_aac.mkv", kH264 + " -c:a aac -aac_pns 0"),
     .rate = "30",
     .frames = 60},
    {.name = "lpcm_mono.vob",
     .command = Ffmpeg("lpcm_mono.vob", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_dvd -f vob"),
     .channels = 1},
    {.name = "ima.mov", .command = Ffmpeg("ima.mov", kH264 + " -c:a adpcm_ima_qt"), .noise = 128.0 / 32768},
    // MP3 files from LAME, whose first frame is LAME's header, put into MP4 and Matroska by GStreamer; then the sound
    // of GStreamer's other encoders and muxers, sound that ffmpeg made start before or after the pictures and filled
    // in, rates of 32 kHz, surround and mono, big-endian PCM in MOV, and stream copies cut at an odd time.
    {.name = "gst_mp3_file.mp4", .command = GstreamerMp3File("gst_mp3_file.mp4", "mp4mux")},
    {.name = "gst_mp3_file.mkv", .command = GstreamerMp3File("gst_mp3_file.mkv", "matroskamux")},
    {.name = "gst_avenc_aac.mp4",
     .command = Gstreamer("gst_avenc_aac.mp4", "avenc_aac aac-pns=false ! aacparse", "mp4mux")},
    {.name = "gst_avenc_aac.ts",
     .command = Gstreamer("gst_avenc_aac.ts", "avenc_aac aac-pns=false ! aacparse", "mpegtsmux")},
    {.name = "gst_opus.mp4", .command = Gstreamer("gst_opus.mp4", "opusenc", "mp4mux")},
    {.name = "gst_ac3.mp4", .command = Gstreamer("gst_ac3.mp4", "avenc_ac3 ! ac3parse", "mp4mux"), .noise = 0.1},
    {.name = "gst_mp3.flv",
     .command = Gstreamer("gst_mp3.flv", "lamemp3enc ! mpegaudioparse", "flvmux"),
     .sampleRate = 44100},
    {.name = "late_async.mp4",
     .command = "ffmpeg -v error -nostdin -i {master} -itsoffset 0.3 -i {master} -map 0:v -map 1:a " + kH264 +
                " -af aresample=async=1 -c:a aac -aac_pns 0 late_async.mp4"},
    {.name = "early_async.ts",
     .command = "ffmpeg -v error -nostdin -itsoffset 0.3 -i {master} -i {master} -map 0:v -map 1:a " + kH264 +
                " -af aresample=async=1 -c:a aac -aac_pns 0 early_async.ts"},
    {.name = "aac32.mp4", .command = Ffmpeg("aac32.mp4", kH264 + " -c:a aac -aac_pns 0"), .sampleRate = 32000},
    {.name = "mp3_32.mkv", .command = Ffmpeg("mp3_32.mkv", kH264 + " -c:a libmp3lame"), .sampleRate = 32000},
    {.name = "surround_opus.mkv", .command = Ffmpeg("surround_opus.mkv", kH264 + " -c:a libopus"), .channels = 6},
    {.name = "surround_eac3.mp4",
     .command = Ffmpeg("surround_eac3.mp4", kH264 + " -c:a eac3"),
     .channels = 6,
     .noise = 0.1},
    {.name = "aac44_mono.ts",
     .command = Ffmpeg("aac44_mono.ts", kH264 + " -c:a aac -aac_pns 0"),
     .channels = 1,
     .sampleRate = 44100},
    {.name = "pcm_be.mov", .command = Ffmpeg("pcm_be.mov", kH264 + " -c:a pcm_s16be")},
    {.name = "pcm24_be.mov",
     .command = Ffmpeg("pcm24_be.mov", kH264 + " -c:a pcm_s24be"),
     .sampleFormat = "s32",
     .outputBits = 16},
    {.name = "cut_odd.mp4",
     .command = "ffmpeg -v error -nostdin -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 whole.mp4 && ffmpeg -v error -nostdin -ss 0.37 -i whole.mp4 -c copy cut_odd.mp4",
     .frames = 75},
    // Two files joined by mkvmerge, whose second part starts after the first one's sound ends, so that its pictures
    // keep off the grid of the first.
    {.name = "mkvmerge_joined.mkv",
     .command = "ffmpeg -v error -nostdin -i {master} -t 1 " + kH264 +
                " -c:a aac -aac_pns 0 a.mkv && ffmpeg -v error -nostdin -ss 1 -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 b.mkv && mkvmerge -q -o mkvmerge_joined.mkv a.mkv + b.mkv",
     .frames = 75,
     .routes = kOffTheGrid},
    // A transport stream joined by ffmpeg's concat demuxer, whose second part's sound starts 128 samples over the end
    // of the first's, where decoding from the start joins it on: after a position in the second part, only the blocks
    // from the start tell where (docs/limits.md), so the row is walked forwards.
    {.name = "joined.ts",
     .command = "ffmpeg -v error -nostdin -i {master} -t 1 " + kH264 +
                " -c:a aac -aac_pns 0 a.ts && ffmpeg -v error -nostdin -ss 1 -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 b.ts && printf 'file a.ts\\nfile b.ts\\n' > list.txt &&"
                " ffmpeg -v error -nostdin -f concat -i list.txt -c copy joined.ts",
     .frames = 75,
     .routes = kForward},
    // Two transport streams put end to end, whose packets do not mark the join: the count of every stream's transport
    // packets starts again there, behind whole packets. The second part's stamps go on from the first's (whose start
    // the muxer moves two pictures on, off the negative decoding times of its B pictures), and so does its sound, as
    // the first part's 0.72 s are a whole number of MP2's blocks.
    {.name = "cat_joined.ts",
     .command = "ffmpeg -v error -nostdin -i {master} -t 0.72 " + kH264 +
                " -c:a mp2 a.ts && ffmpeg -v error -nostdin -ss 0.72 -i {master} " + kH264 +
                " -c:a mp2 -output_ts_offset 0.8 b.ts && cat a.ts b.ts > cat_joined.ts",
     .frames = 75},
    // GStreamer's transport stream muxer takes Opus's pre-skip off the stamps of every packet but the first.
    {.name = "gst_opus.ts", .command = Gstreamer("gst_opus.ts", "opusenc", "mpegtsmux")},
    // The same with Opus, whose first part ends on a block cut short by its discard padding, and whose second part's
    // blocks decoding from the start joins on there, off the grid of the first part's.
    {.name = "mkvmerge_joined_opus.mkv",
     .command = "ffmpeg -v error -nostdin -i {master} -t 1 " + kH264 +
                " -c:a libopus a.mkv && ffmpeg -v error -nostdin -ss 1 -i {master} " + kH264 +
                " -c:a libopus b.mkv && mkvmerge -q -o mkvmerge_joined_opus.mkv a.mkv + b.mkv",
     .frames = 75,
     .routes = kOffTheGrid},
    // FLAC in Ogg, whose pages FFmpeg stamps after a seek from the time that its search found.
    {.name = "flac.ogg", .command = Ffmpeg("flac.ogg", "-c:v libtheora -g 12 -c:a flac")},
    {.name = "gst_flac.ogg", .command = GstreamerOgg("gst_flac.ogg", "flacenc")},
    {.name = "sound_flac.ogg", .command = Ffmpeg("sound_flac.ogg", "-c:a flac"), .frames = 100, .width = 0},
    // A cut by stream copy keeps the group of the key frame before its start, whose pictures up to the start its edit
    // leaves out; a step of reverse play that decodes that group drains its decoder before any picture has come out.
    {.name = "cut_late.mp4",
     .command = "ffmpeg -v error -nostdin -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 whole.mp4 && ffmpeg -v error -nostdin -ss 1.13 -i whole.mp4 -c copy cut_late.mp4",
     .frames = 75},
    {.name = "cut_odd.mkv",
     .command = "ffmpeg -v error -nostdin -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 whole.mkv && ffmpeg -v error -nostdin -ss 0.51 -i whole.mkv -c copy cut_odd.mkv",
     .frames = 75},
    // A file of bare AC-3 at 44.1 kHz, whose blocks FFmpeg stamps in ticks of 90 kHz by adding up their lengths, each
    // rounded down: by the end of this one a stamp lies 19 samples before the block's own start.
    {.name = "sound44.ac3",
     .command = Ffmpeg("sound44.ac3", "-c:a ac3"),
     .frames = 49,
     .width = 0,
     .sampleRate = 44100,
     .noise = 0.1},
    // Of 2 s, whose last block holds the 6 samples of the coder's silence after the sound, where AC-3's dither tells a
    // decoder that began after a seek from one that began at the start.
    {.name = "sound44_2s.ac3",
     .command = Ffmpeg("sound44_2s.ac3", "-c:a ac3"),
     .frames = 50,
     .width = 0,
     .sampleRate = 44100,
     .noise = 0.1},
    // Theora and Vorbis in Ogg that start 3.2 s in, as a piece of a stream from its middle does: the first packet of
    // sound comes 128 samples before the first picture, and so starts the source between two ticks of the pictures.
    {.name = "late_start.ogg",
     .command = Ffmpeg("late_start.ogg", "-c:v libtheora -g 12 -c:a libvorbis -output_ts_offset 3.2")},
    // Sound of 64-bit floats, as audio editors write it: in MOV beside pictures, and in WAV alone.
    {.name = "pcm64.mov", .command = Ffmpeg("pcm64.mov", kH264 + " -c:a pcm_f64le"), .sampleFormat = "flt"},
    {.name = "sound64.wav", .command = Ffmpeg("sound64.wav", "-c:a pcm_f64le"), .width = 0, .sampleFormat = "flt"},
    // H.264 in AVI, whose packets carry their decoding times alone, ending on a group of two pictures: both come out of
    // the drain at the end without a stamp, also after a seek to that group's key frame.
    {.name = "short_last_group.avi",
     .command = Ffmpeg("short_last_group.avi", "-c:v libx264 -preset ultrafast -g 12 -bf 2 -c:a pcm_s16le")},
    // FLAC in frames of 0.68 s, longer than a group of pictures, in Matroska, which files each block before the key
    // frames that it spans: a seek to one of those lands after the block that holds the frame's sound, and one into the
    // last block finds no sound at all before the end.
    {.name = "long_blocks_flac.mkv", .command = Ffmpeg("long_blocks_flac.mkv", kH264 + " -c:a flac -frame_size 32768")},
    // NUT with B pictures, whose first sound is stamped before the first picture and filed after it: a seek that the
    // sound leads lands at the syncpoint of its first packet and leaves that picture behind.
    {.name = "aac.nut", .command = Ffmpeg("aac.nut", kH264 + " -c:a aac -aac_pns 0")},
    // Sound asked for at another rate than the source's, up and down, in 16 bits and in the decoder's floats.
    {.name = "pcm44_at48.mov",
     .command = Ffmpeg("pcm44_at48.mov", kH264 + " -c:a pcm_s16le"),
     .sampleRate = 44100,
     .outputBits = 16,
     .outputRate = 48000},
    {.name = "aac44_at48.mov",
     .command = Ffmpeg("aac44_at48.mov", kH264 + " -c:a aac -aac_pns 0"),
     .sampleRate = 44100,
     .outputBits = kFloatSamples,
     .outputRate = 48000},
    {.name = "pcm48_at44.mkv",
     .command = Ffmpeg("pcm48_at44.mkv", kH264 + " -c:a pcm_s16le"),
     .outputBits = 16,
     .outputRate = 44100},
    {.name = "sound44_at48.wav",
     .command = "cp {master} sound44_at48.wav",
     .width = 0,
     .sampleRate = 44100,
     .outputBits = 16,
     .outputRate = 48000},
    {.name = "aac48_at44.mp4",
     .command = Ffmpeg("aac48_at44.mp4", kH264 + " -c:a aac -aac_pns 0"),
     .outputBits = kFloatSamples,
     .outputRate = 44100},
    // H.264 whose units end in zero bytes, as a phone's recording has them: after every slice, in each container that
    // gives units by their lengths, and after those of key frames or of the other pictures alone, where more of them
    // lead the units after them into a forbidden run of zeros.
    {.name = "zeros_after_slices.mp4", .command = ZeroPadded("zeros_after_slices.mp4", "1, 5", 1)},
    {.name = "zeros_after_slices.mov", .command = ZeroPadded("zeros_after_slices.mov", "1, 5", 1)},
    {.name = "zeros_after_slices.mkv", .command = ZeroPadded("zeros_after_slices.mkv", "1, 5", 1)},
    {.name = "zeros_after_key_frames.mp4", .command = ZeroPadded("zeros_after_key_frames.mp4", "5", 8)},
    {.name = "zeros_after_other_pictures.mp4", .command = ZeroPadded("zeros_after_other_pictures.mp4", "1", 8)},
    // A DVD's program stream whose first picture has no stamp, with the sound starting before the pictures and after.
    {.name = "unstamped_first_sound_before.vob",
     .command = UnstampedFirstPicture("unstamped_first_sound_before.vob", "0.5"),
     .frames = 100},
    {.name = "unstamped_first_sound_after.vob",
     .command = UnstampedFirstPicture("unstamped_first_sound_after.vob", "-0.25"),
     .frames = 100},
    // Recordings: a phone's, whose units end in zero bytes and whose first picture shows for 0.18 s, and a short film
    // in MP4, in a program stream and in AVI.
    {.name = "phone.mp4",
     .command = Recording("movie1/VID_20191220_170832.mp4", "phone.mp4"),
     .rate = "30",
     .routes = kOffTheGrid,
     .numbered = false},
    {.name = "hello.mp4", .command = Recording("movie2/movie-hello.mp4", "hello.mp4"), .rate = "30", .numbered = false},
    {.name = "hello.mpeg",
     .command = Recording("movie2/movie-hello.mpeg", "hello.mpeg"),
     .rate = "30000/1001",
     .numbered = false},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The same film in AVI, whose second chunk of pictures is empty, so that the first picture shows for two frames,
    // with AAC whose noise-filled bands FFmpeg's decoder draws from a sequence that runs on from the start: after a
    // seek it gives other noise there, by up to 0.0016 of full scale (FFmpeg's own seek to 2 s gives 0.0014). Its 208
    // pictures take the sanitizers over a minute, so that the release preset alone walks it.
    {.name = "hello.avi",
     .command = Recording("movie2/movie-hello.avi", "hello.avi"),
     .noise = 0.002,
     .routes = kOffTheGrid,
     .numbered = false},
#endif
    // Stamps that pass the 33-bit wrap of a transport stream's clock, with sound across it.
    {.name = "wrap_aac.ts", .command = Ffmpeg("wrap_aac.ts", kH264 + " -c:a aac -aac_pns 0 -output_ts_offset 95441.5")},
    // Cut from a longer file at a byte inside a packet, as a recorder's piece or a download that resumed: a transport
    // stream, whose whole packets are out of step with its first byte, and a program stream, whose first pack starts
    // after the bytes of one cut in two.
    {.name = "cut_bytes.ts",
     .command = "ffmpeg -v error -nostdin -i {master} " + kH264 +
                " -c:a aac -aac_pns 0 whole.ts && tail -c +7048 whole.ts > cut_bytes.ts",
     .frames = 75},
    {.name = "cut_bytes.mpg",
     .command = "ffmpeg -v error -nostdin -i {master} -c:v mpeg2video -g 12 -bf 2 -c:a mp2 whole.mpg &&"
                " tail -c +30001 whole.mpg > cut_bytes.mpg",
     .frames = 75},
    // Interlaced pictures whose bottom field comes first.
    {.name = "bff.ts",
     .command =
         Ffmpeg("bff.ts", "-c:v libx264 -preset ultrafast -g 10 -bf 2 -flags +ildct+ilme -x264opts bff=1 -c:a mp2"),
     .height = 128},
    {.name = "bff_mpeg2.mxf",
     .command = Ffmpeg("bff_mpeg2.mxf", "-c:v mpeg2video -g 12 -bf 2 -flags +ildct+ilme -top 0 -c:a pcm_s16le"),
     .height = 128},
    // Open groups cut by stream copy, whose first B pictures refer to a picture before the file's start.
    {.name = "open_gop_cut.ts",
     .command = "ffmpeg -v error -nostdin -i {master} -c:v libx264 -preset ultrafast -bf 2 -x264-params"
                " open-gop=1:keyint=12:min-keyint=12:scenecut=0 -c:a aac -aac_pns 0 whole.ts &&"
                " ffmpeg -v error -nostdin -ss 0.5 -i whole.ts -c copy open_gop_cut.ts",
     .frames = 75},
    {.name = "open_gop_cut.mp4",
     .command = "ffmpeg -v error -nostdin -i {master} -c:v libx264 -preset ultrafast -bf 2 -x264-params"
                " open-gop=1:keyint=12:min-keyint=12:scenecut=0 -c:a aac -aac_pns 0 whole.mp4 &&"
                " ffmpeg -v error -nostdin -ss 0.5 -i whole.mp4 -c copy open_gop_cut.mp4",
     .frames = 75},
    // Sound tracks of several codecs, in a transport stream and in MOV. Beside AAC the frames carry samples finer than
    // 16 bits, and FFmpeg's decoder of MP2 carries its rounding to 16 bits on from block to block, so that after a seek
    // its samples may differ by one step of 16 bits.
    {.name = "two_tracks.ts",
     .command = Ffmpeg("two_tracks.ts",
                       "-map 0:v -map 0:a -map 0:a -c:v mpeg2video -g 12 -bf 2 -c:a:0 mp2 -c:a:1 aac -aac_pns 0"),
     .noise = 1.0 / 32768},
    {.name = "three_tracks.mov",
     .command = Ffmpeg("three_tracks.mov", "-map 0:v -map 0:a -map 0:a -map 0:a " + kH264 +
                                               " -c:a:0 aac -aac_pns 0 -c:a:1 pcm_s16le -c:a:2 mp2"),
     .noise = 1.0 / 32768},
    // GStreamer's MXF muxer, with H.264 from its x264enc and MPEG-2 from mpeg2enc, and its other muxers with B
    // pictures.
    {.name = "gst_x264.mxf",
     .command = "ffmpeg -v error -nostdin -i {master} -map 0:v -pix_fmt yuv420p -f yuv4mpegpipe video.y4m -map 0:a"
                " sound.wav && " +
                GstreamerInOrder("mux") +
                " filesrc location=video.y4m ! decodebin ! videoconvert ! x264enc key-int-max=12 bframes=2 ! h264parse"
                " ! video/x-h264,stream-format=byte-stream,alignment=au ! queue ! mxfmux name=mux ! filesink"
                " location=gst_x264.mxf filesrc location=sound.wav ! wavparse ! audioconvert ! audio/x-raw,format=S16LE"
                " ! queue ! mux."},
    {.name = "gst_mpeg2.mxf",
     .command = "ffmpeg -v error -nostdin -i {master} -map 0:v -pix_fmt yuv420p -f yuv4mpegpipe - |"
                " mpeg2enc -v 0 -f 3 -g 6 -G 12 -b 4000 -o video.m2v && ffmpeg -v error -nostdin -i {master} -map 0:a"
                " sound.wav && " +
                GstreamerInOrder("mux") +
                " filesrc location=video.m2v ! mpegvideoparse ! queue ! mxfmux name=mux ! filesink"
                " location=gst_mpeg2.mxf filesrc location=sound.wav ! wavparse ! audioconvert !"
                " audio/x-raw,format=S16LE ! queue ! mux."},
    {.name = "gst_x264.mov", .command = GstreamerX264("gst_x264.mov", "", "identity", "qtmux")},
    {.name = "gst_x264.mkv", .command = GstreamerX264("gst_x264.mkv", "", "vorbisenc", "matroskamux")},
    {.name = "gst_x264.avi", .command = GstreamerX264("gst_x264.avi", "", "identity", "avimux")},
    kTwoRates,
};

class Exactness : public testing::TestWithParam<ExactClip> {};

TEST_P(Exactness, EveryFrameHasItsOwnPictureAndSound) { EXPECT_EQ(Describe(CheckExactness(GetParam())), ""); }

TEST(Exactness, PicturesStampedWithTheirDecodingTimesCarryTheSoundThatShowsWithThem) {
  // x264's stream copied into MP4 keeps each packet's decoding time alone, which its writer set two pictures before the
  // showing time, with an edit that starts where the first picture shows; FFmpeg drops two pictures of the packets that
  // the edit leaves out, the master's first and third, and the reference takes each other where the packet that let it
  // out puts it, which is its number's time on the master. The first picture that stays shows from its own slot until
  // the fourth's, across the slot of the third; the module gives it that later slot, so that each picture that stays
  // has one slot of the rate, and with it the sound of that slot, one frame after the sound of its own.
  const ExactClip clip{
      .name = "x264_aac.mp4",
      .command = X264("-c:a aac -aac_pns 0 sound.m4a",
                      "ffmpeg -v error -nostdin -r 25 -i video.264 -i sound.m4a -c copy x264_aac.mp4")};
  std::vector<Mismatch> mismatches = CheckExactness(clip);
  std::erase_if(mismatches,
                [](const Mismatch& each) { return each.frame == 0 && each.what == "sound 1920 samples late"; });
  EXPECT_EQ(Describe(mismatches), "");
}

std::string TestName(const testing::TestParamInfo<ExactClip>& clip) {
  std::string name = clip.param.name;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

/// The rows that the thread sanitizer takes: one of each kind of coded sound and container. The whole table costs it a
/// quarter of an hour of processor time.
constexpr std::string_view kOneOfEachKind[] = {
    "mpeg4_mp3.avi", "mp3.avi",          "mpeg2enc_ac3.mpg", "pulldown_ac3.vob",  "ac3.ts",
    "aac.mp4",       "aac.ts",           "aac.mkv",          "aac.flv",           "mp2.mpg",
    "opus.mkv",      "opus.webm",        "vorbis.webm",      "theora_vorbis.ogg", "gst_theora_opus.ogg",
    "remuxed.mp4",   "he_aac.mp4",       "joined3.mov",      "flac.ogg",          "gst_flac.ogg",
    "joined.mp4",    "gst_mp3_file.mp4", "gst_opus.ts",      "sound_gap.ts"};

INSTANTIATE_TEST_SUITE_P(Clips, Exactness,
                         testing::ValuesIn(RowsForThisBuild(std::span<const ExactClip>(kClips), kOneOfEachKind)),
                         TestName);

/// Rows of the table whose sound the older mode does not yet place as play from the start does; docs/limits.md says
/// where.
// One name a line, so that a row leaves the list on a line of its own.
// clang-format off
constexpr std::string_view kNotYetExactInTheOlderMode[] = {
    "joined.ts",
    "aac.mpd",
};
// clang-format on

/// Rows for the older mode: its stills, which it reaches by a seek each, and its play from the open. The thread
/// sanitizer takes the stills of one row of each kind and the play of sound that starts after the pictures: the whole
/// table costs it over half an hour of processor time.
std::vector<ExactClip> OlderModeRows() {
#ifdef __SANITIZE_THREAD__
  std::vector<ExactClip> clips = RowsForThisBuild(std::span<const ExactClip>(kClips), kOneOfEachKind);
  for (ExactClip& clip : clips) clip.routes = kOlderModeStills;
  clips.push_back(*std::ranges::find_if(kClips, [](const ExactClip& clip) { return clip.name == "sound_late.mp4"; }));
  clips.back().routes = kOlderModePlay;
#else
  for (const std::string_view name : kNotYetExactInTheOlderMode) {
    if (std::ranges::none_of(kClips, [&](const ExactClip& clip) { return clip.name == name; }))
      throw std::logic_error("no row " + std::string(name));
  }
  std::vector<ExactClip> clips;
  for (const ExactClip& clip : kClips) {
    // Its stills and its play are of pictures, and ask for no format.
    if (clip.width == 0 || clip.outputRate != 0 ||
        std::ranges::find(kNotYetExactInTheOlderMode, clip.name) != std::end(kNotYetExactInTheOlderMode))
      continue;
    clips.push_back(clip);
    clips.back().routes = kOlderModeStills | kOlderModePlay;
  }
#endif
  // From a URL, where the open learns where the first picture shows and the first block of sound starts as it does for
  // a file: FLV of H.264 with B pictures, whose first picture shows two frames after its first packet's stamp, and
  // Vorbis, whose first block the stamps do not place.
  clips.push_back({.name = "http_aac.flv",
                   .command = Ffmpeg("http_aac.flv", kH264 + " -c:a aac -aac_pns 0"),
                   .overHttp = true,
                   .routes = kOlderModeStills});
  clips.push_back({.name = "http_vorbis.webm",
                   .command = Ffmpeg("http_vorbis.webm", kVp8 + " -c:a libvorbis"),
                   .overHttp = true,
                   .routes = kOlderModeStills});
  // Pictures that last four seconds each, longer than the sound that the older mode buffers, reached as stills seconds
  // after their start, and played.
  clips.push_back({.name = "slides_aac.mp4",
                   .command = Ffmpeg("slides_aac.mp4", kH264 + " -c:a aac -aac_pns 0"),
                   .rate = "1/4",
                   .frames = 3,
                   .routes = kOlderModeStills | kOlderModePlay});
  // Two sound tracks at two rates, which the older mode mixes at the higher one.
  clips.push_back(kTwoRates);
  clips.back().routes = kOlderModeStills | kOlderModePlay;
  return clips;
}

INSTANTIATE_TEST_SUITE_P(OlderMode, Exactness, testing::ValuesIn(OlderModeRows()), TestName);

/// Rows for the file object's play at rates, as it comes, in its older mode and through a server, and its stills
/// while paused: a clip of each container, the rates that step both ways and those that play every picture. The
/// first row takes every rate; the others the rates that pass over pictures, and one of each direction that does not.
std::vector<ExactClip> AtRatesRows() {
  const std::vector<double> kEveryRate = {-8, -5, -3, -2, -1, 0.5, 2, 3, 5, 8};
  const std::vector<double> kSomeRates = {-5, -1, 2, 8};
#ifdef __SANITIZE_THREAD__
  constexpr std::string_view kNames[] = {"aac.mp4"};
#else
  constexpr std::string_view kNames[] = {
      "aac.mp4",          "aac.ts",  "aac.mkv",           "mp3.avi",     "mp2.mpg", "pcm.mxf",
      "pal.dv",           "aac.flv", "theora_vorbis.ogg", "vorbis.webm", "pcm.gxf", "ac3.mkv",
#ifndef __SANITIZE_ADDRESS__
      "hevc_open_ac3.ts",
#endif
  };
#endif
  std::vector<ExactClip> clips;
  for (const std::string_view name : kNames) {
    const auto row = std::ranges::find_if(kClips, [&](const ExactClip& clip) { return clip.name == name; });
    if (row == std::end(kClips)) throw std::logic_error("no row " + std::string(name));
    clips.push_back(*row);
    clips.back().routes = kStills;
    clips.back().rates = clips.size() == 1 ? kEveryRate : kSomeRates;
  }
  return clips;
}

INSTANTIATE_TEST_SUITE_P(AtRates, Exactness, testing::ValuesIn(AtRatesRows()), TestName);

}  // namespace
}  // namespace drevo::test
