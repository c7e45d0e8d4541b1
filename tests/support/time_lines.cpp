#include "support/time_lines.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <ranges>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "core/time/seconds.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/frame_number.h"
#include "support/rows_for_threads.h"

namespace drevo::test {
namespace {

std::string Numbered(int width, int height, const std::string& rate) {
  return "-f lavfi -i " + Quote(NumberedVideoSource(width, height, rate));
}

const std::string kPinkNoise = "-f lavfi -i anoisesrc=c=pink:r=48000:a=0.3:seed=1";

/// A phone's, in `name` coded by `codec`: the first picture lasts 0.18 s, and the rest lie half a slot off the grid
/// of 30 a second.
Path LongFirstPicture(const std::string& name = "long_first.mp4", const std::string& codec = "-c:v libx264 -bf 0") {
  return MakeWithFfmpeg(name, Numbered(160, 96, "30") +
                                  " -vf \"settb=1/90000,setpts='if(eq(N,0),0,PTS+0.15/TB)'\" -t 3 " + codec +
                                  " -fps_mode vfr -enc_time_base 1/90000 -video_track_timescale 90000");
}

/// A recording that pauses in a transport stream: at 30 a second before B pictures, the picture of the pause, well
/// inside a group, shows for 0.2 s.
Path PausedRecording(const std::string& name = "paused.ts",
                     const std::string& codec = "-c:v libx264 -g 24 -bf 2 -fps_mode vfr -enc_time_base 1/90000") {
  return MakeWithFfmpeg(
      name, Numbered(160, 96, "30") + " -vf \"settb=1/90000,setpts='if(gte(N,30),PTS+0.167/TB,PTS)'\" -t 2 " + codec);
}

/// MPEG-2 in a transport stream whose first picture shows long, as a recorder's may: its encoder keeps to the clock of
/// its rate, which puts the first picture's 0.18 s at 0.2 s.
Path Mpeg2LongFirstPicture() {
  return MakeWithFfmpeg("long_first_mpeg2.ts", Numbered(160, 96, "30") +
                                                   " -vf \"settb=1/90000,setpts='if(eq(N,0),0,PTS+0.15/TB)'\" -t 3"
                                                   " -c:v mpeg2video -g 12 -bf 2 -fps_mode vfr");
}

/// x264's own Matroska, from a timecode file of runs of 20, 40, 60 and 100 ms pictures; its durations are all 20 ms.
Path X264WithTimecodes() {
  return MakeWithCommand("x264.mkv",
                         "awk 'BEGIN { print \"# timecode format v2\"; split(\"20 40 60 100\", ms, \" \");"
                         " for (i = 0; i < 200; ++i) { print t + 0; t += ms[int(i / 10) % 4 + 1] } }' > tc.txt"
                         " && ffmpeg -v error -nostdin " +
                             Numbered(96, 64, "50") +
                             " -frames:v 200 -pix_fmt yuv420p -f yuv4mpegpipe - |"
                             " x264 --quiet --demuxer y4m --tcfile-in tc.txt --keyint 30 -o x264.mkv -");
}

/// mkvmerge's, from a timestamps file with gaps of 80 to 200 ms between 25 a second.
Path MkvmergeWithTimestamps() {
  const Path constant = MakeClip({.name = "for_timestamps.mkv", .options = "-c:v libx264 -g 12", .frames = 90});
  return MakeWithCommand("gaps.mkv",
                         "awk 'BEGIN { print \"# timestamp format v2\"; for (i = 0; i < 90; ++i) { print t + 0;"
                         " t += i % 9 == 4 ? 80 + 15 * (i % 8) : 40 } }' > ts.txt"
                         " && (mkvmerge -q -o gaps.mkv --timestamps 0:ts.txt " +
                             Quote(constant.string()) + " || [ $? = 1 ])");
}

/// An MPEG-4 AVI with MP3 sound, where ffmpeg leaves the second slot empty.
Path Mpeg4AviWithMp3() {
  return MakeWithFfmpeg("mp3.avi", Numbered(96, 64, "25") + " " + kPinkNoise +
                                       " -frames:v 60 -t 2.4 -c:v mpeg4 -c:a libmp3lame -ar 44100");
}

/// Film at 23.976 with 3:2 repeat-field flags, in a program stream with AC-3; with `bPictures` between its references.
Path PulldownProgramStream(const std::string& name, int frames, int bPictures) {
  return MakeWithCommand(name, "ffmpeg -v error -nostdin " + Numbered(160, 120, "24000/1001") + " -frames:v " +
                                   std::to_string(frames) +
                                   " -pix_fmt yuv420p -f yuv4mpegpipe - |"
                                   " mpeg2enc -v 0 -f 3 -F 1 -p -g 6 -G 12 -R " +
                                   std::to_string(bPictures) +
                                   " -b 2000 -o film.m2v"
                                   " && ffmpeg -v error -nostdin " +
                                   kPinkNoise + " -t " + std::to_string(frames / 24 + 1) + " -c:a ac3 sound.ac3" +
                                   " && mplex -v 0 -f 8 -o " + name + " film.m2v sound.ac3");
}

/// Theora, which gives a picture that repeats the one before no stamp of its own: the Ogg stamps have holes.
Path TheoraWithRepeats() {
  return MakeWithFfmpeg("repeats.ogg", Numbered(96, 64, "25") +
                                           " -vf \"select='not(between(mod(n,12),4,6))'\" -fps_mode vfr -frames:v 60"
                                           " -c:v libtheora -g 12");
}

/// The first `percent` of `whole`, as a copy that was broken off or a file still being written leaves it.
Path CutShort(const Path& whole, const std::string& name, int percent) {
  return MakeWithCommand(name, "head -c $(( $(stat -c %s " + Quote(whole.string()) + ") * " + std::to_string(percent) +
                                   " / 100 )) " + Quote(whole.string()) + " > " + name);
}

/// An MPEG-2 MXF cut off as it is while still being written: no footer, no index, its last picture incomplete.
Path CutMxf(int percent) {
  const Path whole =
      MakeWithFfmpeg("whole.mxf", Numbered(320, 240, "25") + " " + kPinkNoise +
                                      " -frames:v 78 -c:v mpeg2video -g 12 -bf 2 -q:v 1 -c:a pcm_s16le -ar 48000");
  return CutShort(whole, "cut.mxf", percent);
}

/// MPEG-2 in an MXF file from ffmpeg's muxer, which leaves 4 of the 78 pictures out ("missing frames"), among them the
/// B pictures to be stored behind the last reference picture: its index still gives the slot of the first of those,
/// with a temporal offset that points beyond its entries, and none to the reference picture, which shows after them.
Path DamagedMxf() {
  return MakeWithFfmpeg("damaged.mxf", Numbered(160, 120, "25") + " " + kPinkNoise +
                                           " -frames:v 78 -c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le -ar 48000");
}

/// A copy of `clip` under a name that does not say what it holds, which FFmpeg's demuxer reads whatever it is.
Path Renamed(const Path& clip, const std::string& name) {
  return MakeWithCommand(name, "cp " + Quote(clip.string()) + " " + name);
}

/// An MXF file of H.264 cut short: no footer, and its header promises every picture.
Path CutH264Mxf(int percent) {
  return CutShort(MakeWithFfmpeg("whole_h264.mxf", Numbered(160, 96, "25") + " " + kPinkNoise +
                                                       " -frames:v 78 -c:v libx264 -g 12 -bf 2 -c:a pcm_s16le"
                                                       " -ar 48000"),
                  "cut_h264.mxf", percent);
}

/// A GXF file cut short: its map states the length of it all, and its last packet is cut.
Path CutGxf(int percent) {
  return CutShort(MakeWithFfmpeg("whole.gxf", Numbered(720, 576, "25") + " " + kPinkNoise +
                                                  " -frames:v 78 -c:v mpeg2video -g 12 -bf 2 -q:v 2 -c:a pcm_s16le"
                                                  " -ar 48000"),
                  "cut.gxf", percent);
}

/// A transport stream cut short inside one of its packets, where the sound runs on beyond the pictures that it holds.
Path CutTs(int percent) {
  return CutShort(MakeWithFfmpeg("whole.ts", Numbered(160, 96, "25") + " " + kPinkNoise +
                                                 " -frames:v 78 -c:v libx264 -g 12 -bf 2 -c:a aac"),
                  "cut.ts", percent);
}

/// An MP4 file whose index comes first, cut short as a copy that was broken off is: its index promises every picture.
Path CutMp4(int percent) {
  const Path whole = MakeWithFfmpeg("whole.mp4", Numbered(160, 96, "25") + " " + kPinkNoise +
                                                     " -frames:v 78 -c:v libx264 -g 12 -bf 2 -c:a aac"
                                                     " -movflags +faststart");
  return CutShort(whole, "cut.mp4", percent);
}

/// A Matroska file cut short as a copy that was broken off is: its header states the length of it all.
Path CutMatroska(int percent) {
  const Path whole = MakeWithFfmpeg(
      "whole.mkv", Numbered(160, 96, "25") + " " + kPinkNoise + " -frames:v 78 -c:v libx264 -g 12 -bf 2 -c:a aac");
  return CutShort(whole, "cut.mkv", percent);
}

/// A recording in fragments, as a camera or an encoder for the web writes it, cut within its last fragment: the
/// fragment's header lists pictures that its media no longer holds, and the end cuts short the picture that shows last.
Path CutFragmentedMp4() {
  const Path whole = MakeWithFfmpeg("fragmented.mp4", Numbered(160, 96, "25") + " " + kPinkNoise +
                                                          " -frames:v 78 -c:v libx264 -g 12 -bf 2 -c:a aac"
                                                          " -movflags frag_keyframe+empty_moov");
  return MakeWithCommand(
      "cut_fragmented.mp4",
      "head -c $(ffprobe -v error -select_streams v:0 -show_entries packet=pts,size,pos -of csv=p=0 " +
          Quote(whole.string()) + " | awk -F, '$1 > last { last = $1; at = $3 + int($2 / 2) } END { print at }') " +
          Quote(whole.string()) + " > cut_fragmented.mp4");
}

/// An MP4 file copied by ffmpeg from a time within a picture: the edit starts there, and the pictures with the next.
Path CopiedFromWithinAPicture() {
  const Path whole = MakeWithFfmpeg("for_copy.mp4", Numbered(160, 96, "25") + " -frames:v 75 -c:v libx264 -g 10 -bf 2");
  return MakeWithFfmpeg("copied_within.mp4", "-ss 1.13 -i " + Quote(whole.string()) + " -c copy");
}

/// Stamps that an expression of ffmpeg's setpts gives 30 pictures a second: the first lasts 0.2 s, every seventh lies
/// half a slot late, every seventh but two a third early, and every tenth slot is left out, as a phone's recording has
/// them.
const std::string kPhoneStamps =
    "settb=1/90000,setpts='N*3000+if(gt(N,0),15000,0)+if(eq(mod(N,7),3),1500,0)-if(eq(mod(N,7),5),1000,0)"
    "+floor(N/10)*3000";

/// H.264 or HEVC in `name`, from ffmpeg with the phone's stamps, starting at `start` seconds.
Path Variable(const std::string& name, const std::string& codec, const std::string& start = "0") {
  return MakeWithFfmpeg(name, Numbered(160, 96, "30") + " -vf \"" + kPhoneStamps + "+" + start +
                                  "/TB'\" -frames:v 80 " + codec +
                                  " -fps_mode vfr -enc_time_base 1/90000 -video_track_timescale 90000");
}

const std::string kX264Vfr = "-c:v libx264 -g 12 -bf 2";
const std::string kX265Vfr = "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=12:bframes=2";

/// mkvmerge's stamps from a timestamps file of `format` (2, or 4 for one in the order of showing), with one stamp
/// beyond the pictures, which lets the last one last 0.8 s.
Path MkvmergeWithLongLast(const std::string& name, int format) {
  const Path constant = MakeClip({.name = "for_long_last.mkv", .options = "-c:v libx264 -g 12 -bf 2", .frames = 60});
  return MakeWithCommand(name, "awk 'BEGIN { print \"# timestamp format v" + std::to_string(format) +
                                   "\"; for (i = 0; i < 60; ++i) { print t + 0;"
                                   " t += i % 7 == 3 ? 70 : 35 } print t + 800 }' > ts.txt"
                                   " && (mkvmerge -q -o " +
                                   name + " --timestamps 0:ts.txt " + Quote(constant.string()) + " || [ $? = 1 ])");
}

/// Interlaced H.264 coded frame by frame, with fields in each macroblock pair.
Path Mbaff(const std::string& name, const std::string& rate) {
  return MakeWithFfmpeg(name, Numbered(160, 128, rate) + " " + kPinkNoise +
                                  " -frames:v 60 -t 2.5 -c:v libx264 -g 12 -bf 2 -flags +ildct+ilme -x264opts tff=1"
                                  " -c:a mp2");
}

/// Film at 23.976 with 3:2 repeat-field flags, copied by ffmpeg into `name`'s container or put in a transport stream by
/// GStreamer.
Path PulldownMuxed(const std::string& name, bool gstreamer) {
  const std::string muxer = gstreamer ? "gst-launch-1.0 -q filesrc location=film.m2v ! mpegvideoparse ! mpegtsmux !"
                                        " filesink location=" +
                                            name
                                      : "ffmpeg -v error -nostdin -fflags +genpts -i film.m2v -c copy " + name;
  return MakeWithCommand(name, "ffmpeg -v error -nostdin " + Numbered(160, 120, "24000/1001") +
                                   " -frames:v 96 -pix_fmt yuv420p -f yuv4mpegpipe - |"
                                   " mpeg2enc -v 0 -f 3 -F 1 -p -g 6 -G 12 -b 2000 -o film.m2v && " +
                                   muxer);
}

/// H.264 film with pulldown signalled in its pictures' timing, from x264's own Matroska, or copied from it by ffmpeg.
Path H264Pulldown(const std::string& name) {
  const Path film =
      MakeWithCommand("h264_pulldown.mkv", "ffmpeg -v error -nostdin " + Numbered(160, 120, "24000/1001") +
                                               " -frames:v 96 -pix_fmt yuv420p -f yuv4mpegpipe - |"
                                               " x264 --quiet --demuxer y4m --pulldown 32"
                                               " --fake-interlaced --keyint 24 -o h264_pulldown.mkv -");
  return name == "h264_pulldown.mkv" ? film : MakeWithFfmpeg(name, "-i " + Quote(film.string()) + " -c copy");
}

/// A transport stream whose 33-bit stamps go round `before` seconds after its start.
Path Wrapping(const std::string& name, double before) {
  // The muxer's own delay puts the first stamp 1.44 s after the offset.
  constexpr double kRound = 8589934592.0 / 90000;
  return MakeWithFfmpeg(name, Numbered(160, 96, "25") + " " + kPinkNoise +
                                  " -frames:v 60 -t 2.4 -c:v libx264 -g 12 -bf 2 -c:a mp2 -output_ts_offset " +
                                  std::to_string(kRound - 1.44 - before));
}

/// A transport stream from ffmpeg whose last picture fills its last transport packet to the byte, as that of one file
/// in some hundreds does; the sound's last packets follow it.
Path LastPictureFillsItsPackets(const std::string& name, const std::string& codec, int frames) {
  return MakeClip({.name = name, .options = codec + " -c:a mp2", .frames = frames, .audioChannels = 2});
}

/// Pictures that each show for seconds, as a slide show's; or a single one.
Path Stills(const std::string& name, int pictures) {
  return MakeWithFfmpeg(name, Numbered(160, 96, "25") + " -vf \"select='not(mod(n,25))',setpts=N*2.5/TB\"" +
                                  " -frames:v " + std::to_string(pictures) + " -c:v libx264 -fps_mode vfr -r 0.4");
}

/// A phone's slow motion: 120 pictures a second, on the 90 kHz clock of MP4, so that each lasts less than 10 ms.
Path SlowMotion() {
  return MakeWithFfmpeg("slow_motion.mp4", Numbered(160, 96, "120") +
                                               " -frames:v 48 -c:v libx264 -g 12 -bf 2 -video_track_timescale 90000");
}

/// A drop-frame time code at 29.97.
Path DropFrameTimecode() {
  return MakeWithFfmpeg("drop_frame.mov",
                        Numbered(160, 96, "30000/1001") + " " + kPinkNoise +
                            " -frames:v 90 -c:v libx264 -g 12 -bf 2 -c:a aac -timecode 00:00:59\\;28");
}

/// mkvmerge's, of 60 pictures at `rate` a second coded by `codec`, with the duration that it is told ("30fps" or
/// "30000/1001p"); its millisecond ticks round the stamps of both.
Path MkvmergeAtRate(const std::string& name, const std::string& rate, const std::string& duration,
                    const std::string& codec = "-c:v libx264 -g 12 -bf 2") {
  const Path constant = MakeClip({.name = "for_" + name, .options = codec, .frames = 60, .rate = rate});
  return MakeWithCommand(
      name, "mkvmerge -q -o " + name + " --default-duration 0:" + duration + " " + Quote(constant.string()));
}

/// MPEG-2 in Matroska, whose last group is open: its key frame's B pictures come after it in the file.
const std::string kMpeg2OpenGroups = "-c:v mpeg2video -g 12 -bf 2";

/// ffmpeg's FLV of H.264 with B pictures and sound: its stamps start where the first picture shows, after the delay of
/// the reordering, and its metadata states as the length the time at which the last picture stops.
Path FlvWithBPictures() {
  return MakeWithFfmpeg("b_pictures.flv", Numbered(160, 96, "30000/1001") + " " + kPinkNoise +
                                              " -frames:v 60 -t 2 -c:v libx264 -g 12 -bf 2 -c:a aac");
}

/// Stamps that change the rate after 2 s, from 15 pictures a second to 30 (`faster`) or from 30 to 15.
std::string RateChange(bool faster) {
  return faster ? "settb=1/90000,setpts='if(lt(N,30),N*6000,180000+(N-30)*3000)'"
                : "settb=1/90000,setpts='if(lt(N,60),N*3000,180000+(N-60)*6000)'";
}

/// H.264 at a rate that changes after 2 s, in a transport stream from ffmpeg, which states no rate and holds no index.
Path RateChangeByFfmpeg(const std::string& name, bool faster) {
  return MakeWithFfmpeg(name, Numbered(160, 96, "30") + " -vf \"" + RateChange(faster) + "\" -frames:v 90 " + kX264Vfr +
                                  " -fps_mode vfr -enc_time_base 1/90000");
}

/// The same put into a transport stream by GStreamer's mpegtsmux.
Path RateChangeByGstreamer(const std::string& name, bool faster) {
  const Path source = RateChangeByFfmpeg("for_" + name + ".mkv", faster);
  return MakeWithCommand(name, "gst-launch-1.0 -q filesrc location=" + Quote(source.string()) +
                                   " ! matroskademux ! h264parse ! mpegtsmux ! filesink location=" + name);
}

/// A video stream without a container, which states no length and stamps no picture.
Path BareStream(const std::string& name, const std::string& codec, const std::string& rate = "25") {
  return MakeWithFfmpeg(name, Numbered(160, 96, rate) + " -frames:v 60 " + codec);
}

/// x265 in groups of 12, whose coder is told the rest.
const std::string kBareX265 = "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=12";

/// The last 60% of a stream without a container, as a recorder that joined it late has it: it begins within a group.
Path JoinedLate(const std::string& name, const std::string& codec) {
  const Path whole = BareStream("whole_" + name, codec);
  return MakeWithCommand(name, "tail -c $(( $(stat -c %s " + Quote(whole.string()) + ") * 6 / 10 )) " +
                                   Quote(whole.string()) + " > " + name);
}

const TimeLineClip kClips[] = {
    {"long_first_picture", [] { return LongFirstPicture(); }},
    {"x264_timecodes", X264WithTimecodes},
    {"mkvmerge_timestamps", MkvmergeWithTimestamps},
    {"mpeg4_avi_mp3", Mpeg4AviWithMp3},
    {"pulldown_program_stream", [] { return PulldownProgramStream("pulldown.vob", 120, 0); }},
    {"pulldown_with_b_pictures", [] { return PulldownProgramStream("pulldown_b.vob", 70, 2); }},
    {"theora_repeats", TheoraWithRepeats},
    {"cut_mxf", [] { return CutMxf(31); }},
    {"damaged_mxf", DamagedMxf},
    {"damaged_mxf_through_ffmpeg", [] { return Renamed(DamagedMxf(), "damaged.mxf.part"); }},
    {"cut_mp4", [] { return CutMp4(61); }},
    {"cut_matroska", [] { return CutMatroska(61); }},
    {"cut_h264_mxf", [] { return CutH264Mxf(47); }},
    {"cut_h264_mxf_early", [] { return CutH264Mxf(23); }},
    {"cut_gxf", [] { return CutGxf(47); }},
    {"cut_gxf_early", [] { return CutGxf(23); }},
    {"cut_ts", [] { return CutTs(47); }},
    {"cut_ts_early", [] { return CutTs(23); }},
    {"vfr_mkv", [] { return Variable("vfr.mkv", kX264Vfr); }},
    {"hevc_vfr_mkv", [] { return Variable("hevc_vfr.mkv", kX265Vfr); }},
    {"mkvmerge_v2_long_last", [] { return MkvmergeWithLongLast("long_last2.mkv", 2); }},
    {"mkvmerge_v4_long_last", [] { return MkvmergeWithLongLast("long_last4.mkv", 4); }},
    {"mbaff_50i", [] { return Mbaff("mbaff50.ts", "25"); }},
    {"mbaff_5994i_mp4", [] { return Mbaff("mbaff5994.mp4", "30000/1001"); }},
    {"h264_pulldown_mkv", [] { return H264Pulldown("h264_pulldown.mkv"); }},
    {"h264_pulldown_ts", [] { return H264Pulldown("h264_pulldown.ts"); }},
    {"h264_pulldown_mp4", [] { return H264Pulldown("h264_pulldown.mp4"); }},
    {"pulldown_ts", [] { return PulldownMuxed("pulldown.ts", false); }},
    {"gst_pulldown_ts", [] { return PulldownMuxed("gst_pulldown.ts", true); }},
    {"ts_wrap_inside", [] { return Wrapping("wrap_inside.ts", 1); }},
    {"ts_wrap_at_start", [] { return Wrapping("wrap_at_start.ts", 0.1); }},
    {"slide_show", [] { return Stills("slides.mp4", 4); }},
    {"single_still", [] { return Stills("still.mkv", 1); }},
    {"drop_frame_timecode", DropFrameTimecode},
    {"vfr_late_mkv", [] { return Variable("vfr_late.mkv", kX264Vfr, "7"); }},
    {"x264_timecodes_mp4",
     [] { return MakeWithFfmpeg("x264_timecodes.mp4", "-i " + Quote(X264WithTimecodes().string()) + " -c copy"); }},
    {"mp4_copied_from_within_a_picture", CopiedFromWithinAPicture},
    {"vfr_ts", [] { return Variable("vfr.ts", kX264Vfr); }},
    {"mbaff_5994i_mkv", [] { return Mbaff("mbaff5994.mkv", "30000/1001"); }},
    {"slow_motion_mp4", SlowMotion},
    {"ts_last_picture_fills_its_packets",
     [] { return LastPictureFillsItsPackets("full_last.ts", "-c:v mpeg2video -g 12 -bf 2 -b:v 2M", 172); }},
    {"h264_ts_last_picture_fills_its_packets",
     [] { return LastPictureFillsItsPackets("h264_full_last.ts", "-c:v libx264 -g 12 -bf 2", 310); }},
    {"long_first_picture_ts_with_b_pictures",
     [] { return LongFirstPicture("long_first_b.ts", "-c:v libx264 -g 12 -bf 2"); }},
    {"paused_ts", [] { return PausedRecording(); }},
    {"mpeg2_long_first_picture_ts", Mpeg2LongFirstPicture},
    {"mpeg2_paused_ts", [] { return PausedRecording("paused_mpeg2.ts", "-c:v mpeg2video -g 24 -bf 2 -fps_mode vfr"); }},
    {"mkvmerge_30", [] { return MkvmergeAtRate("at30.mkv", "30", "30fps"); }},
    {"mkvmerge_2997", [] { return MkvmergeAtRate("at2997.mkv", "30000/1001", "30000/1001p"); }},
    {"mkvmerge_mpeg2_30", [] { return MkvmergeAtRate("mpeg2_at30.mkv", "30", "30fps", kMpeg2OpenGroups); }},
    {"vfr_mp4", [] { return Variable("vfr.mp4", kX264Vfr); }},
    {"vfr_mov", [] { return Variable("vfr.mov", kX264Vfr); }},
    {"flv_2997",
     [] { return MakeClip({.name = "b_2997.flv", .options = kX264Vfr, .frames = 60, .rate = "30000/1001"}); }},
    {"mpeg2_mkv", [] { return MakeClip({.name = "open_groups.mkv", .options = kMpeg2OpenGroups, .frames = 60}); }},
    {"flv_with_b_pictures", FlvWithBPictures},
    {"mpeg2_elementary_stream", [] { return BareStream("bare.m2v", "-c:v mpeg2video -g 12 -bf 2"); }},
    {"mpeg4_elementary_stream", [] { return BareStream("bare.m4v", "-c:v mpeg4 -g 12 -bf 2 -f m4v"); }},
    {"h264_elementary_stream", [] { return BareStream("bare.h264", "-c:v libx264 -g 12 -bf 0 -f h264"); }},
    {"h264_elementary_stream_with_b_pictures",
     [] { return BareStream("bare_b.h264", "-c:v libx264 -g 12 -bf 2 -f h264", "30000/1001"); }},
    {"h264_elementary_stream_open_groups",
     [] { return BareStream("bare_open.h264", "-c:v libx264 -g 12 -bf 2 -x264-params open-gop=1 -f h264"); }},
    {"hevc_elementary_stream", [] { return BareStream("bare.hevc", kBareX265 + ":bframes=0 -f hevc"); }},
    {"hevc_elementary_stream_open_groups",
     [] { return BareStream("bare_open.hevc", kBareX265 + ":bframes=2:open-gop=1 -f hevc", "30000/1001"); }},
    {"h264_elementary_stream_joined_late_in_an_open_group",
     [] {
       return JoinedLate("late_open.h264",
                         "-c:v libx264 -g 24 -bf 2 -x264-params open-gop=1:b-adapt=0:scenecut=0 -f h264");
     }},
    {"hevc_elementary_stream_joined_late", [] { return JoinedLate("late.hevc", kBareX265 + ":bframes=2 -f hevc"); }},
    {"ts_15_then_30", [] { return RateChangeByFfmpeg("faster.ts", true); }},
    {"ts_30_then_15", [] { return RateChangeByFfmpeg("slower.ts", false); }},
    {"gst_ts_15_then_30", [] { return RateChangeByGstreamer("gst_faster.ts", true); }},
    {"gst_ts_30_then_15", [] { return RateChangeByGstreamer("gst_slower.ts", false); }},
    {"cut_fragmented_mp4", CutFragmentedMp4},
    {"pulldown_mp4", [] { return PulldownMuxed("pulldown.mp4", false); }},
};

const CutClip kCutClips[] = {
    {"mxf", CutMxf}, {"h264_mxf", CutH264Mxf}, {"gxf", CutGxf},
    {"ts", CutTs},   {"mp4", CutMp4},          {"matroska", CutMatroska},
};

/// A packet that the file cuts short makes no picture: decoded, it would show parts of others.
const std::string kWithoutCutPackets = "-fflags +discardcorrupt";

}  // namespace

std::vector<Shown> ShownByFfmpeg(const Path& clip) {
  const std::vector<int> numbers = FrameNumbersOf(clip, kWithoutCutPackets);
  // Stamps are counted in the stream's own ticks, which seconds with six decimals would round (29.97's slots).
  const std::string stream = "-v error " + kWithoutCutPackets + " -select_streams v:0 -of csv=p=0 -show_entries ";
  // Kept beside the clip, as its decode is, for every test and preset that asks for this time line.
  std::istringstream facts(KeptOutput(
      clip, "ffprobe " + stream + "stream=r_frame_rate,time_base,start_time,duration " + Quote(clip.string())));
  long long rateNumerator = 0;
  long long rateDenominator = 0;
  long long tickNumerator = 0;
  long long tickDenominator = 0;
  char separator = 0;
  facts >> rateNumerator >> separator >> rateDenominator >> separator >> tickNumerator >> separator >>
      tickDenominator >> separator;
  std::string streamStart;
  std::string streamDuration;
  std::getline(facts, streamStart, ',');
  std::getline(facts, streamDuration);
  if (tickNumerator <= 0 || tickDenominator <= 0) throw std::runtime_error("no time base");
  const auto toTime = [&](long double ticks) {
    return static_cast<Time>(std::llround(ticks * tickNumerator * kSecond / tickDenominator));
  };

  std::istringstream lines(
      KeptOutput(clip, "ffprobe " + stream + "frame=best_effort_timestamp,pkt_duration " + Quote(clip.string())));
  struct Probed {
    std::optional<long long> stamp;
    std::optional<long long> duration;
  };
  std::vector<Probed> probed;
  for (std::string line; std::getline(lines, line);) {
    // Side data takes lines of its own.
    const size_t comma = line.find(',');
    const bool stamped = !line.empty() && (std::isdigit(line.front()) || line.front() == '-');
    if (comma == std::string::npos || comma == 0 || !(stamped || line.starts_with("N/A"))) continue;
    const std::string duration = line.substr(comma + 1);
    probed.push_back({stamped ? std::optional(std::stoll(line.substr(0, comma))) : std::nullopt,
                      duration.starts_with("N/A") ? std::nullopt : std::optional(std::stoll(duration))});
  }
  if (probed.size() != numbers.size() || probed.empty()) throw std::runtime_error("ffprobe and ffmpeg disagree");
  // A container that counts fields, GXF's, gives a picture the duration of one; no picture lasts less than the step
  // from one stamp to the next.
  std::optional<long long> step;
  for (size_t i = 1; i < probed.size(); ++i) {
    if (probed[i].stamp && probed[i - 1].stamp && *probed[i].stamp > *probed[i - 1].stamp) {
      step = std::min(step.value_or(INT64_MAX), *probed[i].stamp - *probed[i - 1].stamp);
    }
  }
  // Where the container stamps no picture, as FFmpeg's MXF reader without an index, the clip's constant rate and the
  // pictures' numbers tell where each shows.
  if (std::ranges::none_of(probed, [](const Probed& picture) { return picture.stamp.has_value(); })) {
    if (rateNumerator <= 0 || rateDenominator <= 0) throw std::runtime_error("no rate for unstamped pictures");
    const long long frameTicks = std::llround(static_cast<long double>(rateDenominator) * tickDenominator /
                                              (static_cast<long double>(rateNumerator) * tickNumerator));
    for (size_t i = 0; i < probed.size(); ++i) {
      if (numbers[i] == kNoFrameNumber) throw std::runtime_error("an unstamped picture shows no number");
      probed[i] = {numbers[i] * frameTicks, frameTicks};
    }
  }
  const auto lasting = [&](const Probed& picture) { return std::max(picture.duration.value_or(0), step.value_or(0)); };
  // A picture that a decoder gives up at the end may have no stamp; it comes where the one before ends, or where
  // pictures that were to show before it were cut off, as many slots on as its number tells. Where the container
  // stamps none, the time line starts with the first.
  std::vector<long long> starts;
  for (size_t i = 0; i < probed.size(); ++i) {
    long long start = probed[i].stamp ? *probed[i].stamp : i ? starts.back() + lasting(probed[i - 1]) : 0;
    if (!probed[i].stamp && i > 0 && numbers[i] != kNoFrameNumber && numbers[i - 1] != kNoFrameNumber) {
      start += std::max(numbers[i] - numbers[i - 1] - 1, 0) * lasting(probed[i - 1]);
    }
    starts.push_back(start);
  }
  // Without a duration of its own, the last picture lasts until the stream's end.
  long long end = starts.back() + lasting(probed.back());
  if (!probed.back().duration && !streamStart.starts_with("N/A") && !streamDuration.starts_with("N/A")) {
    end = std::llround((std::stold(streamStart) + std::stold(streamDuration)) * tickDenominator / tickNumerator);
  }
  // An end closer to the last start than any two stamps lie is FFmpeg's guess from a base rate that it found dividing
  // all the stamps of pictures at uneven times, as in a transport stream; such a last picture lasts as long as the
  // pictures do on average.
  if (step && probed.size() > 1 && end - starts.back() < *step) {
    end = starts.back() + std::llround(static_cast<long double>(starts.back() - starts.front()) /
                                       static_cast<long double>(probed.size() - 1));
  }
  if (end <= starts.back()) throw std::runtime_error("the last picture has no end");

  // A container whose ticks do not divide the frames of the rate (Matroska's milliseconds at 29.97) rounds the stamps
  // of pictures that keep to the grid of the rate; such a picture shows at its place on the grid, counted from the
  // first picture.
  const long long origin = starts.front();
  const long double frame = rateNumerator > 0 && rateDenominator > 0
                                ? static_cast<long double>(rateDenominator) * tickDenominator /
                                      (static_cast<long double>(rateNumerator) * tickNumerator)
                                : 0;
  const bool rounds = frame > 0 && std::abs(frame - std::round(frame)) > 1e-6;
  const auto place = [&](long long stamp) {
    const long double ticks = stamp - origin;
    const long double onTheGrid = std::round(ticks / frame) * frame;
    return toTime(rounds && std::abs(ticks - onTheGrid) < 1 ? onTheGrid : ticks);
  };
  std::vector<Shown> shown;
  for (size_t i = 0; i < starts.size(); ++i) {
    shown.push_back({numbers[i], place(starts[i]), place(i + 1 < starts.size() ? starts[i + 1] : end)});
  }
  return shown;
}

const Shown& ShownAt(const std::vector<Shown>& shown, Time time) {
  const auto after = std::ranges::upper_bound(shown, time, {}, &Shown::start);
  return after == shown.begin() ? shown.front() : *std::prev(after);
}

std::optional<double> GridRateOf(const std::vector<Shown>& shown) {
  if (shown.size() < 3) return std::nullopt;
  const auto lasting = [](const Shown& picture) { return static_cast<double>(picture.stop - picture.start); };
  const auto allButLast = shown | std::views::take(shown.size() - 1);
  const double shortest = std::ranges::min(allButLast | std::views::transform(lasting));
  if (shortest <= 0) return std::nullopt;
  // A muxer that rounds the stamps leaves the pictures of one frame a little longer or shorter than each other: the
  // frame is the mean of those.
  double sum = 0;
  int count = 0;
  for (const Shown& picture : allButLast) {
    if (lasting(picture) > shortest + kTimeLineTolerance) continue;
    sum += lasting(picture);
    ++count;
  }
  const double frame = sum / count;
  for (const Shown& picture : allButLast) {
    const double frames = lasting(picture) / frame;
    if (std::abs(frames - std::round(frames)) * frame > kTimeLineTolerance) return std::nullopt;
  }
  return MadeAtRateNear(kSecond / frame);
}

std::optional<double> MadeAtRateNear(double rate) {
  constexpr double kMadeAt[] = {15, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  const auto madeAt = std::ranges::find_if(kMadeAt, [&](double usual) { return std::abs(rate - usual) < 0.01; });
  return madeAt == std::end(kMadeAt) ? std::nullopt : std::optional(*madeAt);
}

std::span<const TimeLineClip> TimeLineClips() { return kClips; }

std::vector<TimeLineClip> TimeLineClipsForThisBuild() {
  constexpr std::string_view kOneOfEachKind[] = {"long_first_picture",
                                                 "pulldown_program_stream",
                                                 "theora_repeats",
                                                 "cut_mxf",
                                                 "cut_mp4",
                                                 "cut_matroska",
                                                 "cut_gxf",
                                                 "cut_ts",
                                                 "vfr_mkv",
                                                 "mbaff_50i",
                                                 "ts_wrap_inside",
                                                 "paused_ts",
                                                 "ts_15_then_30",
                                                 "flv_2997",
                                                 "mpeg4_avi_mp3",
                                                 "h264_elementary_stream_open_groups"};
  return RowsForThisBuild(TimeLineClips(), std::span<const std::string_view>(kOneOfEachKind));
}

std::span<const CutClip> CutClips() { return kCutClips; }

}  // namespace drevo::test
