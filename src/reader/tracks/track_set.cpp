/*
 * Works out two figures for a set of opened tracks: the grid by which positions are counted, and
 * the length that the source states. Both go by the first suitable video and fall back on
 * something coarser, so sources with sound only still get usable values.
 */
#include "reader/tracks/track_set.h"

#include <algorithm>

#include "core/time/seconds.h"
#include "props/props.h"
#include "reader/sources/ffmpeg/duration_scan.h"

namespace drevo {
namespace {

constexpr Time kDefaultBlock = 20 * kMillisecond;

double GetBlockDuration(const XMLNodePtr& options, double pictureDuration) {
  const Time units = Get<int64_t>(options, u"audio_only.block_rt");
  const Time milliseconds = Get<int32_t>(options, u"audio_only.block_msec");
  // The picture duration serves only when both options are 0: a negative one leads to the 20 ms
  // default instead.
  if (units == 0 && milliseconds == 0 && pictureDuration > 0) return pictureDuration;
  const Time block = units > 0 ? units : milliseconds * kMillisecond;
  return static_cast<double>(block > 0 ? std::min(block, kFarthestTime) : kDefaultBlock);
}

}  // namespace

FrameGrid TrackSet::Grid(const XMLNodePtr& options) const {
  if (!video.empty()) return {video.front().holder->GetFrameDuration(), true, false, video.front().StampSlack()};
  return {GetBlockDuration(options, pictureDuration), false, Get(options, u"audio_only.exact_pos", false)};
}

Time StatedLengthOf(const AVFormatContextFFM& source, std::span<const AVStream* const> streams) {
  if (const Time grown = source.GrownLength(); grown > 0) return grown > kLongestSource ? 0 : grown;

  const AVStream* measure = nullptr;
  const auto isVideo = [](const AVStream* stream) { return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO; };
  for (const AVStream* stream : streams) {
    // The first video stream with a length displaces any other kind, and nothing displaces it.
    if (stream->duration > 0 && (!measure || (isVideo(stream) && !isVideo(measure)))) measure = stream;
  }
  Time length = measure ? TimestampTo100ns(measure->duration, measure->time_base) : kNoTime;
  const Time container = source.Get() ? TimestampTo100ns(source.Get()->duration) : kNoTime;
  // With video of 12 s and a container of 11 s, the result is 11 s.
  if (container > 0 && (length == kNoTime || container < length)) length = container;
  if (length == kNoTime) return -1;
  return length > kLongestSource ? 0 : length;
}

}  // namespace drevo
