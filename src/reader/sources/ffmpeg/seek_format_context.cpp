#include "reader/sources/ffmpeg/seek_format_context.h"

#include <algorithm>
#include <optional>

#include "reader/sources/ffmpeg/input_formats.h"

namespace drevo {

int64_t EstimateBytePosition(const AVFormatContext& context, int64_t target) {
  constexpr int64_t kAssumedBitRate = 8'000'000;
  const int64_t elapsed = std::max<int64_t>(av_sat_sub64(target, Time100nsToTimeBase(StartTimeOf(context))), 0);
  const int64_t size = context.pb ? avio_size(context.pb) : 0;
  const int64_t bitRate = context.bit_rate > 0 ? context.bit_rate : kAssumedBitRate;
  const int64_t position = context.duration > 0 && size > 0 ? av_rescale(size, elapsed, context.duration)
                                                            : av_rescale(elapsed, bitRate, 8 * AV_TIME_BASE);
  return position < 0 ? INT64_MAX : position;  // FFmpeg answers an overflow with a negative value.
}

int SeekToBytePosition(AVFormatContext& context, int64_t position) {
  if (!CanSeekByBytes(context)) return AVERROR(ENOSYS);
  if (const int64_t size = avio_size(context.pb); size > 0) position = std::min(position, size - 1);
  if (const int64_t moved = avio_seek(context.pb, position, SEEK_SET); moved < 0) return static_cast<int>(moved);
  return av_seek_frame(&context, -1, position, AVSEEK_FLAG_BYTE);
}

int64_t SeekTime(const AVFormatContext& context, int streamIndex, int64_t target, int flags) {
  const bool backwards = (flags & AVSEEK_FLAG_BACKWARD) && !(flags & (AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY));
  if (!backwards || streamIndex >= 0) return target;
  const int lead = av_find_default_stream_index(const_cast<AVFormatContext*>(&context));
  if (lead < 0) return target;
  const AVStream& stream = *context.streams[lead];
  const AVRational ticks = stream.time_base;
  // Sound is sought to its samples, and a tick of a microsecond or less, where FFmpeg's rounding puts them.
  if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || ticks.num <= 0 || ticks.den <= 0 ||
      av_cmp_q(ticks, AV_TIME_BASE_Q) <= 0)
    return target;
  return av_rescale_q(av_rescale_q_rnd(target, AV_TIME_BASE_Q, ticks, AV_ROUND_DOWN), ticks, AV_TIME_BASE_Q);
}

int SeekFormatContext(AVFormatContext& context, int streamIndex, int64_t target, int flags) {
  if (flags & AVSEEK_FLAG_BYTE) return SeekToBytePosition(context, EstimateBytePosition(context, target));
  return av_seek_frame(&context, streamIndex, SeekTime(context, streamIndex, target, flags), flags);
}

int SeekToFirstPackets(AVFormatContext& context, int64_t start, int flags) {
  // Where the seek finds one byte for all streams, the first packet in the file leads it; elsewhere, the first in time,
  // and where the seek finds one stream's packet, of those that start at one time the first in the file.
  const bool byPosition = SeeksByPagesOfOneStream(context);
  const bool tiesByPosition = SeeksByStampsOfOneStream(context);
  struct First {
    int stream = -1;
    int64_t time = INT64_MAX;  ///< Microseconds.
    int64_t position = INT64_MAX;
  };
  const auto firstOf = [&](int index) -> std::optional<First> {
    AVStream* stream = context.streams[index];
    const AVIndexEntry* first = avformat_index_get_entry(stream, 0);
    if (!first || first->timestamp == AV_NOPTS_VALUE) return std::nullopt;
    return First{index, av_rescale_q(first->timestamp, stream->time_base, AV_TIME_BASE_Q), first->pos};
  };
  const auto before = [&](const First& one, const First& other) {
    if (byPosition) return one.position < other.position;
    return one.time < other.time || (tiesByPosition && one.time == other.time && one.position < other.position);
  };
  First earliest;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    if (const std::optional<First> first = firstOf(static_cast<int>(i)); first && before(*first, earliest))
      earliest = *first;
  }
  const int lead = av_find_default_stream_index(&context);
  const std::optional<First> leadFirst = lead >= 0 ? firstOf(lead) : std::nullopt;
  const bool leadIsFirst = !leadFirst || earliest.stream < 0 || !before(earliest, *leadFirst);
  // The lead's own first packets may be stamped before the start sought, as the priming of an edit list is: a seek to
  // the start by time would leave them out.
  if (leadIsFirst && leadFirst && leadFirst->time < start) {
    return av_seek_frame(&context, lead, avformat_index_get_entry(context.streams[lead], 0)->timestamp, flags);
  }
  if (leadIsFirst) return av_seek_frame(&context, -1, start, flags);
  return av_seek_frame(&context, earliest.stream,
                       avformat_index_get_entry(context.streams[earliest.stream], 0)->timestamp, flags);
}

}  // namespace drevo
