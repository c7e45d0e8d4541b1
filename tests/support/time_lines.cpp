#include "support/time_lines.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "core/time/seconds.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/frame_number.h"

namespace drevo::test {
namespace {

std::string Numbered(int width, int height, const std::string& rate) {
  return "-f lavfi -i " + Quote(NumberedVideoSource(width, height, rate));
}

const std::string kPinkNoise = "-f lavfi -i anoisesrc=c=pink:r=48000:a=0.3";

/// A phone's: the first picture lasts 0.18 s, and the rest lie half a slot off the grid of 30 a second.
Path LongFirstPicture() {
  return MakeWithFfmpeg("long_first.mp4", Numbered(160, 96, "30") +
                                              " -vf \"settb=1/90000,setpts='if(eq(N,0),0,PTS+0.15/TB)'\" -t 3"
                                              " -c:v libx264 -bf 0 -fps_mode vfr -enc_time_base 1/90000"
                                              " -video_track_timescale 90000");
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
Path CutMxf() {
  const Path whole =
      MakeWithFfmpeg("whole.mxf", Numbered(320, 240, "25") + " " + kPinkNoise +
                                      " -frames:v 78 -c:v mpeg2video -g 12 -bf 2 -q:v 1 -c:a pcm_s16le -ar 48000");
  return CutShort(whole, "cut.mxf", 31);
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
Path CutMp4() {
  const Path whole = MakeWithFfmpeg("whole.mp4", Numbered(160, 96, "25") + " " + kPinkNoise +
                                                     " -frames:v 78 -c:v libx264 -g 12 -bf 2 -c:a aac"
                                                     " -movflags +faststart");
  return CutShort(whole, "cut.mp4", 61);
}

/// A Matroska file cut short as a copy that was broken off is: its header states the length of it all.
Path CutMatroska() {
  const Path whole = MakeWithFfmpeg(
      "whole.mkv", Numbered(160, 96, "25") + " " + kPinkNoise + " -frames:v 78 -c:v libx264 -g 12 -bf 2 -c:a aac");
  return CutShort(whole, "cut.mkv", 61);
}

const TimeLineClip kClips[] = {
    {"long_first_picture", LongFirstPicture},
    {"x264_timecodes", X264WithTimecodes},
    {"mkvmerge_timestamps", MkvmergeWithTimestamps},
    {"mpeg4_avi_mp3", Mpeg4AviWithMp3},
    {"pulldown_program_stream", [] { return PulldownProgramStream("pulldown.vob", 120, 0); }},
    {"pulldown_with_b_pictures", [] { return PulldownProgramStream("pulldown_b.vob", 70, 2); }},
    {"theora_repeats", TheoraWithRepeats},
    {"cut_mxf", CutMxf},
    {"cut_mp4", CutMp4},
    {"cut_matroska", CutMatroska},
    {"cut_gxf", [] { return CutGxf(47); }, false},
    {"cut_gxf_early", [] { return CutGxf(23); }, false},
    {"cut_ts", [] { return CutTs(47); }},
    {"cut_ts_early", [] { return CutTs(23); }},
};

/// A packet that the file cuts short makes no picture: decoded, it would show parts of others.
const std::string kWithoutCutPackets = "-fflags +discardcorrupt";

}  // namespace

std::vector<Shown> ShownByFfmpeg(const Path& clip) {
  const std::vector<int> numbers = FrameNumbersOf(clip, kWithoutCutPackets);
  std::istringstream lines(CommandOutput("ffprobe -v error " + kWithoutCutPackets +
                                         " -select_streams v:0 -of csv=p=0 -show_entries"
                                         " frame=best_effort_timestamp_time,pkt_duration_time " +
                                         Quote(clip.string())));
  struct Probed {
    std::optional<Time> stamp;
    Time duration = 0;
  };
  std::vector<Probed> probed;
  for (std::string line; std::getline(lines, line);) {
    // Side data takes lines of its own.
    const size_t comma = line.find(',');
    if (comma == std::string::npos || comma == 0 || !(std::isdigit(line.front()) || line.starts_with("N/A"))) continue;
    const bool stamped = std::isdigit(line.front());
    const std::string duration = line.substr(comma + 1);
    probed.push_back({stamped ? std::optional(SecondsToTime(std::stod(line.substr(0, comma)))) : std::nullopt,
                      std::isdigit(duration.front()) ? SecondsToTime(std::stod(duration)) : 0});
  }
  // A container that counts fields, GXF's, gives a picture the duration of one; no picture lasts less than the step
  // from one stamp to the next.
  std::optional<Time> step;
  for (size_t i = 1; i < probed.size(); ++i) {
    if (probed[i].stamp && probed[i - 1].stamp && *probed[i].stamp > *probed[i - 1].stamp) {
      step = std::min(step.value_or(INT64_MAX), *probed[i].stamp - *probed[i - 1].stamp);
    }
  }
  std::vector<Shown> shown;
  for (const Probed& picture : probed) {
    // A picture that a decoder gives up at the end may have no stamp; it comes where the one before ends. Where the
    // container stamps none, the time line starts with the first.
    const Time start = picture.stamp ? *picture.stamp : shown.empty() ? 0 : shown.back().stop;
    if (!shown.empty()) shown.back().stop = start;
    shown.push_back({kNoFrameNumber, start, start + std::max(picture.duration, step.value_or(0))});
  }
  if (shown.size() != numbers.size() || shown.empty()) throw std::runtime_error("ffprobe and ffmpeg disagree");
  const Time origin = shown.front().start;
  for (size_t i = 0; i < shown.size(); ++i) shown[i] = {numbers[i], shown[i].start - origin, shown[i].stop - origin};
  return shown;
}

const Shown& ShownAt(const std::vector<Shown>& shown, Time time) {
  const auto after = std::ranges::upper_bound(shown, time, {}, &Shown::start);
  return after == shown.begin() ? shown.front() : *std::prev(after);
}

std::span<const TimeLineClip> TimeLineClips() { return kClips; }

}  // namespace drevo::test
