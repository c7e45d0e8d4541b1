// Time lines whose pictures keep off the grid of the rate, made at test time, and what FFmpeg shows of them: a long
// first picture, also before B pictures in a transport stream and of MPEG-2, variable rates of H.264 and HEVC, also in
// a transport stream, a rate that changes after the first pictures, either way, in transport streams from ffmpeg and
// GStreamer, a pause of a recording in a transport stream, also of MPEG-2, slow motion at 120 a second, x264's
// timecodes, also copied into MP4, mkvmerge's gaps, long last pictures and rates, MPEG-2's open groups in Matroska, an
// MPEG-4 AVI with MP3, pulldown of MPEG-2 and H.264, Theora's repeats, interlaced pictures, a clock that wraps, stills
// that last seconds, MXF, MP4 (also in fragments), Matroska, GXF and transport streams cut short, an MXF file whose
// muxer left its last pictures out, read by either demuxer, and video streams without a container, also of H.264 and
// HEVC, which stamp no picture, some joined late within a group.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "drevo/records.h"
#include "support/scratch.h"

namespace drevo::test {

/// A picture as FFmpeg's decode of the file from its start shows it, on a time line that starts with the first.
struct Shown {
  int number = -1;
  Time start = 0;
  Time stop = 0;
};

std::vector<Shown> ShownByFfmpeg(const Path& clip);

/// The picture that shows at `time`: before the first, the first; past the last, the last.
const Shown& ShownAt(const std::vector<Shown>& shown, Time time);

/// How far a delivered start or stop may lie from FFmpeg's: containers round their stamps, and decoders differ in
/// their idea of the last picture's length.
inline constexpr Time kTimeLineTolerance = 2 * kMillisecond + 1;

/// Two frame rates that differ by less than this are one.
inline constexpr double kSameRate = 1e-4;

/// The rate whose frames every picture but the last lasts a whole number of, where that is one that video is made at:
/// its muxer's rounding of the stamps aside, every picture starts on a slot of that rate.
std::optional<double> GridRateOf(const std::vector<Shown>& shown);

/// The rate that video is made at within a hundredth of a frame a second of `rate`.
std::optional<double> MadeAtRateNear(double rate);

struct TimeLineClip {
  const char* name;
  Path (*make)();
};

/// Every kind, each made once per checkout.
std::span<const TimeLineClip> TimeLineClips();

/// The kinds that this build's tables of time lines take: under the thread sanitizer, one of each container and of
/// each way its stamps go astray.
std::vector<TimeLineClip> TimeLineClipsForThisBuild();

/// A kind of file cut short, as a copy that was broken off or a file still being written leaves it: `make` cuts it at
/// `percent` of its bytes.
struct CutClip {
  const char* name;
  Path (*make)(int percent);
};

/// Of MXF (MPEG-2 and H.264), GXF, transport streams, MP4 and Matroska, with sound.
std::span<const CutClip> CutClips();

}  // namespace drevo::test
