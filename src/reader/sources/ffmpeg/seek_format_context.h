// FFmpeg's seek, with a time as the target of a byte seek too.
#pragma once

#include "media/ffmpeg/api.h"

namespace drevo {

/// Where `target` (microseconds, start time included) would lie if the bit rate were constant. At least 0.
int64_t EstimateBytePosition(const AVFormatContext& context, int64_t target);

/// FFmpeg's byte seek, but one that fails when the input could not be moved.
int SeekToBytePosition(AVFormatContext& context, int64_t position);

/// `av_seek_frame`; with AVSEEK_FLAG_BYTE it goes to the estimated position of `target`. It blocks, so it is to be run
/// through the holder's `CallWithTimeout`.
int SeekFormatContext(AVFormatContext& context, int streamIndex, int64_t target, int flags);

}  // namespace drevo
