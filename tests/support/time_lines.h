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

struct TimeLineClip {
  const char* name;
  Path (*make)();
};

/// Every kind, each made once per checkout.
std::span<const TimeLineClip> TimeLineClips();

}  // namespace drevo::test
