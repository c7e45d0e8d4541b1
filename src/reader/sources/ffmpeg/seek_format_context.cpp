#include "reader/sources/ffmpeg/seek_format_context.h"

#include <algorithm>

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

int SeekFormatContext(AVFormatContext& context, int streamIndex, int64_t target, int flags) {
  if (flags & AVSEEK_FLAG_BYTE) return SeekToBytePosition(context, EstimateBytePosition(context, target));
  return av_seek_frame(&context, streamIndex, target, flags);
}

int SeekToFirstPackets(AVFormatContext& context, int64_t start, int flags) {
  // Where the seek finds one byte for all streams, the first packet in the file leads it; elsewhere, the first in time.
  const bool byPosition = SeeksByPagesOfOneStream(context);
  int earliest = -1;
  int64_t earliestTime = INT64_MAX;
  int64_t earliestPosition = INT64_MAX;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    AVStream* stream = context.streams[i];
    const AVIndexEntry* first = avformat_index_get_entry(stream, 0);
    if (!first || first->timestamp == AV_NOPTS_VALUE) continue;
    const int64_t time = av_rescale_q(first->timestamp, stream->time_base, AV_TIME_BASE_Q);
    if (byPosition ? first->pos < earliestPosition : time < earliestTime) {
      earliest = static_cast<int>(i);
      earliestTime = time;
      earliestPosition = first->pos;
    }
  }
  const int lead = av_find_default_stream_index(&context);
  const AVIndexEntry* leadFirst = lead >= 0 ? avformat_index_get_entry(context.streams[lead], 0) : nullptr;
  const bool leadIsFirst = !leadFirst || earliest < 0 ||
                           (byPosition ? leadFirst->pos <= earliestPosition
                                       : av_rescale_q(leadFirst->timestamp, context.streams[lead]->time_base,
                                                      AV_TIME_BASE_Q) <= earliestTime);
  // The lead's own first packets may be stamped before the start sought, as the priming of an edit list is: a seek to
  // the start by time would leave them out.
  if (leadIsFirst && leadFirst && leadFirst->timestamp != AV_NOPTS_VALUE &&
      av_rescale_q(leadFirst->timestamp, context.streams[lead]->time_base, AV_TIME_BASE_Q) < start) {
    return av_seek_frame(&context, lead, leadFirst->timestamp, flags);
  }
  if (leadIsFirst) return av_seek_frame(&context, -1, start, flags);
  return av_seek_frame(&context, earliest, avformat_index_get_entry(context.streams[earliest], 0)->timestamp, flags);
}

}  // namespace drevo
