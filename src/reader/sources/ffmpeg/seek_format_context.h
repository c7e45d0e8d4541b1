// FFmpeg's seek, with a time as the target of a byte seek too.
#pragma once

#include "media/ffmpeg/api.h"

namespace drevo {

/// Where `target` (microseconds, start time included) would lie if the bit rate were constant. At least 0.
int64_t EstimateBytePosition(const AVFormatContext& context, int64_t target);

/// FFmpeg's byte seek, but one that fails when the input could not be moved.
int SeekToBytePosition(AVFormatContext& context, int64_t position);

/// The time to hand FFmpeg's seek for `target` (microseconds). Given no stream, FFmpeg turns the time into the nearest
/// tick of its default stream, which may be after it: where that stream ticks by the frame (raw DV, AVI, MXF), a time
/// just before a frame's start goes to the frame itself, too late for the sound before it. A seek backwards asks a
/// stream of pictures for the start of the tick that holds the time.
int64_t SeekTime(const AVFormatContext& context, int streamIndex, int64_t target, int flags);

/// `av_seek_frame` to the `SeekTime` of `target`; with AVSEEK_FLAG_BYTE it goes to the estimated position of `target`.
/// It blocks, so it is to be run through the holder's `CallWithTimeout`.
int SeekFormatContext(AVFormatContext& context, int streamIndex, int64_t target, int flags);

/// `av_seek_frame` to `start` (microseconds, the start time or before), which goes back to the first packet of every
/// stream. A seek by the default stream goes to its first packet, and some containers go on from the packets of the
/// other streams that lie at that time, leaving out those before it: the sound that primes a decoder. So the stream
/// whose index starts first leads the seek instead: first in time, or first in the file where the seek finds one byte
/// for every stream, or where it finds one stream's packet, first in the file of those first in time; and one whose
/// first packets are stamped before `start` goes to them.
int SeekToFirstPackets(AVFormatContext& context, int64_t start, int flags);

}  // namespace drevo
