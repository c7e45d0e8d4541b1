// Settles the frame rate of video streams for which FFmpeg's probe found two.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "reader/sources/ffmpeg/demuxer_input.h"
#include "reader/sources/ffmpeg/landing.h"

namespace drevo {

/// Whether the base rate of `stream` is FFmpeg's step that divides the stamps of pictures at uneven times, beside the
/// average rate that they come at.
bool IsStepBesideAverage(const AVStream& stream);

/// Whether the base rate and the average rate of some video stream differ. A missing average becomes the base rate.
bool HasVideoRateMismatch(AVFormatContext& context);

/// Makes both rates of `stream` agree with the duration of one of its packets, if that is close to `detectedRate`.
void AdoptPacketRate(AVStream& stream, Time packetDuration, double detectedRate);

/// The average rate of pictures with these stamps, in `timeBase`; none for fewer than two.
std::optional<AVRational> MeasureAverageRate(std::span<const int64_t> stamps, AVRational timeBase);

/// A video stream that states no average rate, and whose base rate FFmpeg found beyond any at which pictures are shown,
/// as it finds for pictures that come at uneven times in a transport stream, takes the average of its first pictures
/// as its average rate. What it read goes to `readAhead`.
void MeasureMissingAverages(DemuxerInput& input, PacketList& readAhead);

/// A transport or program stream has no index to count its pictures by, and FFmpeg takes the rate of its video from
/// the first of them, which a later stretch at a higher rate outruns: where the stamps at the start and at the end of
/// the local file `path` do not keep to the frames of the rate that would be published, looks at the stamps of all the
/// lead video's packets, and where they all lie on the grid of a faster rate at which pictures are shown, the stream
/// takes that rate. `abort` stops it, and it gives up once half of the open's limit `openLimitMs` (none where 0) has
/// passed. Answers whether the rate changed.
bool SettleStampGrid(DemuxerInput& input, std::u16string_view path, const AbortFlag& abort, int64_t openLimitMs);

/// Reads until the packets have settled every mismatch, and answers whether they did. A missing average is first
/// measured, and the two rates then count as settled. What it read goes to `readAhead`.
bool ResolveFrameRate(DemuxerInput& input, PacketList& readAhead);

}  // namespace drevo
