// Settles the frame rate of video streams for which FFmpeg's probe found two.
#pragma once

#include "reader/sources/ffmpeg/demuxer_input.h"
#include "reader/sources/ffmpeg/landing.h"

namespace drevo {

/// Whether the base rate and the average rate of some video stream differ. A missing average becomes the base rate.
bool HasVideoRateMismatch(AVFormatContext& context);

/// Makes both rates of `stream` agree with the duration of one of its packets, if that is close to `detectedRate`.
void AdoptPacketRate(AVStream& stream, Time packetDuration, double detectedRate);

/// Reads until the packets have settled every mismatch, and answers whether they did. What it read goes to `readAhead`.
bool ResolveFrameRate(DemuxerInput& input, PacketList& readAhead);

}  // namespace drevo
