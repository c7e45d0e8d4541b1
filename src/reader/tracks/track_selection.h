// Which program of a source, and which of its streams, the options ask for.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "media/ffmpeg/api.h"
#include "props/xml_node.h"

namespace drevo {

/// Tracks by their ordinal: their number from 0 among the streams of one kind.
struct TrackList {
  bool Wants(int ordinal) const { return ordinals.empty() || std::ranges::count(ordinals, ordinal) > 0; }
  bool WantsNone() const { return !ordinals.empty() && ordinals.front() < 0; }

  std::vector<int32_t> ordinals;  ///< Empty for all.
  int count = 0;                  ///< The streams of the kind that there are to choose from.
};

/// The ordinals of an option's text, with those beyond `count` standing for the last; "all" gives an empty list.
TrackList ParseTrackList(std::u16string_view text, int count);

struct TrackSelection {
  bool IsInProgram(int stream) const { return program.empty() || std::ranges::count(program, stream) > 0; }

  std::vector<int> program;  ///< The stream indexes of the chosen program; empty for the whole source.
  TrackList video;
  TrackList audio;
  TrackList subtitles;
};

/// Whether the stream is the sleeve of a music file, which must not pass for its video.
bool IsCoverPicture(const AVFormatContext& context, const AVStream& stream);

/// Reads "ts_program", "video_track", "audio_track" and "subtitle_track". Where there is a choice of programs, it is
/// published under "info".
TrackSelection SelectTracks(AVFormatContext& context, const XMLNodePtr& options);

}  // namespace drevo
