#include "media/ffmpeg/stream_info.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <span>

#include "media/ffmpeg/time_base.h"
#include "media/format/video_format.h"

namespace drevo {
namespace {

bool IsBroadcastRate(double rate) {
  constexpr double kRates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  return std::ranges::any_of(kRates, [rate](double standard) { return AreRatesEqual(rate, standard); });
}
bool IsUsualRate(double rate) { return rate >= 19 && rate <= 61; }
bool IsPossibleRate(double rate) { return rate >= 1 && rate <= 400; }

bool IsValidRatio(AVRational ratio) { return ratio.num >= 1 && ratio.den >= 1; }

AVRational SampleAspect(const AVStream* stream, const AVFrame* frame) {
  if (frame && (!stream || IsValidRatio(frame->sample_aspect_ratio))) return frame->sample_aspect_ratio;
  // FFmpeg only reads through these pointers.
  return av_guess_sample_aspect_ratio(nullptr, const_cast<AVStream*>(stream), const_cast<AVFrame*>(frame));
}

Aspect DisplayAspect(int64_t width, int64_t height, AVRational sampleAspect) {
  constexpr Aspect kStandard{4, 3};
  constexpr Aspect kWide{16, 9};
  constexpr double kSnapDistance = 0.03;

  if (IsValidRatio(sampleAspect)) {
    // Encoders label anamorphic HD with 3:4 or with square pixels, and mean 4:3.
    const bool square = av_cmp_q(sampleAspect, {1, 1}) == 0 || av_cmp_q(sampleAspect, {3, 4}) == 0;
    if (square && ((width == 1440 && height == 1080) || (width == 960 && height == 720))) return kWide;
    if (!square) {
      width *= sampleAspect.num;
      height *= sampleAspect.den;
    }
  }
  const Aspect aspect = ReduceAspect(width, height);
  for (const Aspect usual : {kStandard, kWide}) {
    if (aspect.y > 0 && std::abs(aspect.Ratio() - usual.Ratio()) < kSnapDistance) return usual;
  }
  return aspect;
}

int32_t ScanOf(const AVFrame& frame) {
  if (!frame.interlaced_frame) return kScanProgressive;
  return frame.top_field_first ? kScanTopFirst : kScanBottomFirst;
}

int32_t ScanOf(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE: return kScanProgressive;
    case AV_FIELD_TT:
    case AV_FIELD_TB: return kScanTopFirst;
    case AV_FIELD_BB:
    case AV_FIELD_BT: return kScanBottomFirst;
    default: return kScanUnknown;
  }
}

}  // namespace

double CodecTiming::FrameRate() const { return ticksPerFrame ? RationalToRate(av_inv_q(timeBase)) / ticksPerFrame : 0; }

CodecTiming ProbedCodecTiming(const AVStream& stream) {
  const AVCodecID codec = stream.codecpar->codec_id;
  const bool countsFields = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_MPEG2VIDEO;
  return {av_stream_get_codec_timebase(&stream), countsFields ? 2 : 1};
}

double DetectStreamFrameRate(const AVStream& stream, const CodecTiming& timing, double fallback, bool skipStreamRates) {
  const std::array candidates{
      timing.FrameRate(),
      skipStreamRates ? 0 : RationalToRate(stream.avg_frame_rate),
      skipStreamRates ? 0 : RationalToRate(stream.r_frame_rate),
      RationalToRate(av_inv_q(stream.time_base)),
  };
  for (const auto isBelievable : {IsBroadcastRate, IsUsualRate, IsPossibleRate}) {
    if (const auto found = std::ranges::find_if(candidates, isBelievable); found != candidates.end()) return *found;
  }
  return fallback;
}

double DetectStreamFrameRate(const AVStream* stream, double fallback, bool skipStreamRates) {
  return stream ? DetectStreamFrameRate(*stream, ProbedCodecTiming(*stream), fallback, skipStreamRates) : fallback;
}

void GuessDisplayAspect(VideoFormatDesc& video, const AVStream* stream, const AVFrame* frame) {
  const int64_t width = frame ? frame->width : video.width;
  const int64_t height = frame ? frame->height : video.height;
  SetAspect(video, DisplayAspect(width, std::abs(height), SampleAspect(stream, frame)));
}

void FillVideoFormatFromStream(VideoFormatDesc& video, const AVStream& stream, const AVFrame* frame) {
  if (frame) {
    if (video.rate <= 0) video.rate = DetectStreamFrameRate(&stream);
    FillVideoFormatFromFrame(video, *frame, stream.sample_aspect_ratio);
    return;
  }
  if (video.width < 1 || video.height == 0) {
    video.width = frame ? frame->width : stream.codecpar->width;
    video.height = frame ? frame->height : stream.codecpar->height;
  }
  video.scan = frame ? ScanOf(*frame) : ScanOf(stream.codecpar->field_order);
  GuessDisplayAspect(video, &stream, frame);
  video.rate = SnapFrameRate(video.rate > 0 ? video.rate : DetectStreamFrameRate(&stream));
  video.formatId = InferVideoFormat(video, /*strict=*/false);
}

// As FFmpeg guesses it, but where the frame's own counts for more than the stream's.
void FillVideoFormatFromFrame(VideoFormatDesc& video, const AVFrame& frame, AVRational streamAspect) {
  if (video.width < 1 || video.height == 0) {
    video.width = frame.width;
    video.height = frame.height;
  }
  video.scan = ScanOf(frame);
  AVRational aspect = frame.sample_aspect_ratio;
  if (!IsValidRatio(aspect)) {
    av_reduce(&aspect.num, &aspect.den, streamAspect.num, streamAspect.den, INT_MAX);
    if (!IsValidRatio(aspect)) aspect = {0, 1};
  }
  SetAspect(video, DisplayAspect(frame.width, std::abs(frame.height), aspect));
  video.rate = SnapFrameRate(video.rate);
  video.formatId = InferVideoFormat(video, /*strict=*/false);
}

bool IsDataOrCaptionStream(const AVStream& stream) {
  const AVCodecParameters& codec = *stream.codecpar;
  if (codec.codec_type != AVMEDIA_TYPE_SUBTITLE) return codec.codec_type == AVMEDIA_TYPE_DATA;
  return codec.codec_id == AV_CODEC_ID_NONE || codec.codec_id == AV_CODEC_ID_EIA_608;
}

bool IsIntraOnly(AVCodecID codec) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  return descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
}

Time StartTimeOf(const AVFormatContext& context) {
  constexpr int kMpegClockBits = 33;
  const Time start = TimestampTo100ns(context.start_time);
  const bool wraps = context.nb_streams > 0 && context.streams[0]->pts_wrap_bits == kMpegClockBits;
  return start == kNoTime || (start < 0 && !wraps) ? 0 : start;
}

int CountStreamsOfType(const AVFormatContext& context, AVMediaType type) {
  const auto hasType = [type](const AVStream* stream) { return stream->codecpar->codec_type == type; };
  return static_cast<int>(std::ranges::count_if(std::span(context.streams, context.nb_streams), hasType));
}

}  // namespace drevo
