// What can be told about an FFmpeg stream: its frame rate, its display aspect and its kind.
#pragma once

#include "drevo/records.h"
#include "media/ffmpeg/api.h"
#include "media/format/frame_duration.h"

namespace drevo {

/// The clock that a stream's bitstream declares.
struct CodecTiming {
  AVRational timeBase{0, 1};
  int ticksPerFrame = 1;

  /// 0 when a term is missing.
  double FrameRate() const;
};

/// What FFmpeg's probing found out. `AVFormatContextFFM` also knows what a demuxer of our own has set.
CodecTiming ProbedCodecTiming(const AVStream& stream);

/// The most believable of the codec's rate, the average rate, the real base rate and the inverse time base: a broadcast
/// rate before a usual one before a possible one, else `fallback`. `skipStreamRates` leaves out the second and third.
double DetectStreamFrameRate(const AVStream& stream, const CodecTiming& timing, double fallback = kDefaultFrameRate,
                             bool skipStreamRates = false);

/// The same with the probed timing; `fallback` for no stream.
double DetectStreamFrameRate(const AVStream* stream, double fallback = kDefaultFrameRate, bool skipStreamRates = false);

/// Sets the aspect of `video` from the size of `frame`, else its own, and from the sample aspect of `frame`, else that
/// of `stream`. Either may be null. An empty picture gets 0 : 0.
void GuessDisplayAspect(VideoFormatDesc& video, const AVStream* stream, const AVFrame* frame);

/// Sets the size (unless `video` has one), scan, aspect, rate and table format from `frame`, or from `stream` when
/// `frame` is null. A rate that `video` already has stands for the stream's.
void FillVideoFormatFromStream(VideoFormatDesc& video, const AVStream& stream, const AVFrame* frame);

/// The same from a frame, where the thread that reads the source may be rewriting the stream meanwhile: a frame that
/// states no sample aspect takes `streamAspect`, the stream's as it was copied before. The rate stays that of `video`.
void FillVideoFormatFromFrame(VideoFormatDesc& video, const AVFrame& frame, AVRational streamAspect);

/// A data stream, or a subtitle stream that is EIA-608 or of no known codec.
bool IsDataOrCaptionStream(const AVStream& stream);

/// Whether every picture of the codec stands alone, so that none needs another to be decoded.
bool IsIntraOnly(AVCodecID codec);

/// The container's time that counts as 0. What lies before 0 is lead-in, and not played, except in an MPEG stream whose
/// clock is about to wrap round: FFmpeg counts that up to the wrap in negative times.
Time StartTimeOf(const AVFormatContext& context);

int CountStreamsOfType(const AVFormatContext& context, AVMediaType type);

}  // namespace drevo
