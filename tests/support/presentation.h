// DASH presentations for the tests to serve.
#pragma once

#include <string>

#include "support/clip.h"

namespace drevo::test {

inline constexpr int kPresentationFrames = 200;
inline constexpr char kWebmSegments[] =
    "-dash_segment_type webm -c:v libvpx -deadline realtime -keyint_min 25 -c:a libopus";

/// The path of "a.mpd": H.264 with B pictures and AAC in segments of a second, large enough to be taken for ISO-BMFF.
/// `muxerOptions` are further output options of `ffmpeg`. x264 keeps to its rate on one thread, where on several it
/// codes otherwise from run to run.
inline Path MakePresentation(const std::string& muxerOptions = "") {
  return MakeClip(
      {.name = "a.mpd",
       .options = "-c:v libx264 -threads 1 -x264-params scenecut=0:nal-hrd=cbr -preset veryfast -g 25 -b:v 200k "
                  "-maxrate 200k -bufsize 40k -c:a aac -b:a 128k -seg_duration 1 " +
                  muxerOptions,
       .frames = kPresentationFrames,
       .audioChannels = 2});
}

}  // namespace drevo::test
