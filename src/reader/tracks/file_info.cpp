/*
 * Copies what FFmpeg's format context holds about an opened source into one property node:
 * container-wide values first, then the programs, then the streams. The context is only read, and
 * a value that fails its check is skipped without stopping the rest.
 */
#include "reader/tracks/file_info.h"

#include "platform/text/utf.h"
#include "props/props.h"
#include "reader/sources/stream_publication.h"

namespace drevo {
namespace {

// FFmpeg counts these times in AV_TIME_BASE units, a million to the second, so 1500000 becomes
// 1.5.
double Seconds(int64_t microseconds) { return static_cast<double>(microseconds) / AV_TIME_BASE; }

}  // namespace

void PublishFileInfo(AVFormatContextFFM& source, const XMLNodePtr& node) {
  const AVFormatContext& context = *source.Get();
  const auto streams = static_cast<int32_t>(context.nb_streams);
  const auto programs = static_cast<int32_t>(context.nb_programs);

  Set(node, u"streams", streams);
  Set(node, u"format", ViewOf(context.iformat ? context.iformat->name : nullptr));
  Set(node, u"format_name", ViewOf(context.iformat ? context.iformat->long_name : nullptr));
  // What FFmpeg does not know, such as the start of a WAV file or the length of a live stream, is left out.
  if (context.start_time != AV_NOPTS_VALUE) Set(node, u"start_time", Seconds(context.start_time));
  if (context.duration != AV_NOPTS_VALUE) Set(node, u"duration", Seconds(context.duration));
  if (const int64_t size = source.InputBytes(); size > 0) Set(node, u"size", size);
  if (context.bit_rate > 0) {
    // In bits a second; 8000000 here gives 976 below, as the integer divisions drop the remainder.
    Set(node, u"bitrate", context.bit_rate);
    // Despite the name, hosts get kibibytes a second here.
    Set(node, u"bitrate_kbps", context.bit_rate / 8 / 1024);
  }
  PublishMetadata(context.metadata, node);

  // Each value set at position 0 goes ahead of the earlier ones, so ts_programs ends up first and
  // start_timecode behind audio_tracks.
  constexpr SetOptions kInFront = {.position = 0};
  if (const AVDictionaryEntry* timecode = av_dict_get(context.metadata, "timecode", nullptr, 0)) {
    Set(node, u"start_timecode", ViewOf(timecode->value), kInFront);
  }
  Set(node, u"audio_tracks", CountStreamsOfType(context, AVMEDIA_TYPE_AUDIO), kInFront);
  Set(node, u"video_tracks", CountStreamsOfType(context, AVMEDIA_TYPE_VIDEO), kInFront);
  Set(node, u"ts_programs", programs, kInFront);

  for (int32_t program = 0; program < programs; ++program) PublishProgramsInfo(source, program, node);
  // Runs over all streams of the context, so those that belong to no program are published too.
  for (int32_t stream = 0; stream < streams; ++stream) PublishStreamInfo(source, stream, node);
}

}  // namespace drevo
