// Finds the duration of sources whose container gives none, or only an estimate.
#pragma once

#include "reader/sources/ffmpeg/demuxer_input.h"

namespace drevo {

/// No source is longer: a seek this far goes to the end of any, and a longer stated length is not believed.
inline constexpr Time kLongestSource = 1000 * 3600 * kSecond;

/// Reads the end of a local file and rewinds it. The durations of the container and its streams grow to what was found,
/// or with `replace` are set to it. Where the file cannot be positioned or read they stay as they are.
void ScanDuration(DemuxerInput& input, bool replace);

/// Sets the duration by bisection over seeks with `flags`, and for byte seeks the bit rate too. The input is left
/// anywhere. -1 when no packet has a time.
HRESULT FindLastTime(DemuxerInput& input, int flags);

/// In containers whose stamps may jump, a stream often knows its length better than the container.
void ExtendDurationFromStreams(AVFormatContext& context);

}  // namespace drevo
