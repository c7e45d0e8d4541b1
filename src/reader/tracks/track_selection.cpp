/*
 * Settles which video, audio and subtitle streams are to be decoded, from the options and FFmpeg's
 * own ranking of the streams. The program is chosen first, because streams are counted, and so
 * numbered, within it. Each option is then parsed against its count into ordinals, which number
 * the streams of one type from 0 and are not container indexes. A cover picture beside sound is
 * dropped last.
 */
#include "reader/tracks/track_selection.h"

#include <span>

#include "media/ffmpeg/container.h"
#include "platform/text/case.h"
#include "props/props.h"
#include "props/value_lists.h"

namespace drevo {
namespace {

AVMediaType TypeOf(const AVFormatContext& context, int stream) { return context.streams[stream]->codecpar->codec_type; }

/// The streams of the program that "ts_program" names, or of the one with the best video; none when that has neither
/// picture nor sound.
std::vector<int> SelectProgram(AVFormatContext& context, int bestVideo, const XMLNodePtr& options) {
  if (context.nb_programs < 2) return {};
  const std::span<AVProgram*> programs(context.programs, context.nb_programs);
  // Too high a number falls to the last program: 5 of 3 programs gives 2. Unset or negative stays
  // negative and leads to the search below.
  int index = std::min<int>(Get(options, u"ts_program", -1), static_cast<int>(programs.size()) - 1);
  if (index < 0) {
    // Where no program holds the best video the search is for null, which matches no entry, so -1
    // is published as the program used.
    const auto found = std::ranges::find(programs, av_find_program_from_stream(&context, nullptr, bestVideo));
    index = found == programs.end() ? -1 : static_cast<int>(found - programs.begin());
  }
  Set(options, u"info::ts_programs", context.nb_programs);
  Set(options, u"info::ts_program.used", index);
  if (index < 0) return {};

  std::vector<int> streams;
  bool playable = false;
  for (const unsigned stream : std::span(programs[index]->stream_index, programs[index]->nb_stream_indexes)) {
    // TypeOf indexes the streams without a check of its own.
    if (stream >= context.nb_streams) continue;
    const AVMediaType type = TypeOf(context, static_cast<int>(stream));
    const bool plays = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
    if (plays || type == AVMEDIA_TYPE_SUBTITLE) streams.push_back(static_cast<int>(stream));
    playable = playable || plays;
  }
  return playable ? streams : std::vector<int>();
}

}  // namespace

bool IsCoverPicture(const AVFormatContext& context, const AVStream& stream) {
  if (stream.nb_frames != 0 || !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) return false;
  return ContainerOf(context).attachesCovers;
}

TrackList ParseTrackList(std::u16string_view text, int count) {
  TrackList list{{}, count};
  // With no streams, the clamp below would turn every number into -1.
  if (count == 0 || EqualsNoCase(text, u"all")) return list;
  for (const int32_t asked : ParseIntList(text)) {
    // Of 3 streams, "1,5,7" gives 1 and 2: both high numbers become 2, which is kept once. A
    // negative number stays as it is.
    const int32_t ordinal = std::min(asked, count - 1);
    if (std::ranges::count(list.ordinals, ordinal) == 0) list.ordinals.push_back(ordinal);
  }
  return list;
}

TrackSelection SelectTracks(AVFormatContext& context, const XMLNodePtr& options) {
  const int bestVideo = av_find_best_stream(&context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int bestAudio = av_find_best_stream(&context, AVMEDIA_TYPE_AUDIO, -1, bestVideo, nullptr, 0);

  TrackSelection selection;
  // Must precede the counts, which read it through IsInProgram.
  selection.program = SelectProgram(context, bestVideo, options);
  const auto count = [&](AVMediaType type) {
    int found = 0;
    for (int i = 0; i < static_cast<int>(context.nb_streams); ++i) {
      found += selection.IsInProgram(i) && TypeOf(context, i) == type;
    }
    return found;
  };

  const std::u16string video = Get(options, u"video_track", u"");
  // With a single video stream, "0,1" clamps to just 0.
  selection.video = ParseTrackList(EqualsNoCase(video, u"3d") ? u"0,1" : video, count(AVMEDIA_TYPE_VIDEO));
  selection.audio = ParseTrackList(Get(options, u"audio_track", u""), count(AVMEDIA_TYPE_AUDIO));
  // Several subtitle tracks are never shown at once unless they are listed.
  const std::u16string subtitles = Get(options, u"subtitle_track", u"-1");
  const bool first = subtitles.empty() || EqualsNoCase(subtitles, u"all");
  selection.subtitles = ParseTrackList(first ? u"0" : subtitles, count(AVMEDIA_TYPE_SUBTITLE));

  // This overrides even a video track that the options list.
  if (bestVideo >= 0 && bestAudio >= 0 && !selection.audio.WantsNone() &&
      IsCoverPicture(context, *context.streams[bestVideo])) {
    selection.video.ordinals = {-1};
  }
  return selection;
}

}  // namespace drevo
