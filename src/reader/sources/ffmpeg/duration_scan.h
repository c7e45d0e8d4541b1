// Finds the duration of sources whose container gives none, or only an estimate.
#pragma once

#include <optional>

#include "reader/sources/ffmpeg/bare_stream_scan.h"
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

/// A Matroska muxer may state as the length where the last picture starts, and FFmpeg takes that for the end of a file
/// without cues; ffmpeg's states where the file ends, however late its pictures start. Reads the local file `path`'s
/// last cluster and sets the video stream's duration to where its pictures stop showing, counted from the first, and
/// lengthens the container's to that end. Other inputs, and ends that do not parse, are left as they are.
void MeasureMatroskaEnd(DemuxerInput& input, std::u16string_view path);

/// An MP4 or MOV file whose index comes before its samples states the length of them all, also where the file was cut
/// short; FFmpeg gives a video stream the length of its decoding times, which pictures of uneven durations may
/// outlast or fall short of; and a video stream whose edit starts within a picture, which FFmpeg leaves out, has the
/// edit's length. Where the index places pictures beyond the end of the local file, the container states more than the
/// video stream, the pictures' decoding times step unevenly, or the edit leaves out the first pictures, reads the
/// pictures from the key frame before the last that the file holds whole, and sets the video stream's duration, and the
/// container's where it was cut or is shorter, to where those stop showing; then rewinds, and answers true. Other
/// inputs are left where they are.
bool MeasureHeldSamples(DemuxerInput& input);

/// An MXF file without its footer, cut short (`isCut`), states the length that its header promised. Shortens the
/// durations of the container and its streams to the edit units whose pictures the local file `path` holds whole, as
/// our own reader of MXF counts them, which `abort` stops. A whole file whose writer left out pictures of its last
/// group that were to be stored behind the last states the edit units that it holds, where the picture stored before
/// them shows after them: the durations of the container and the video reach to where that one stops. A file that is
/// still being written, or that our reader does not read, is left as it is.
void MeasureMxfHeldEnd(DemuxerInput& input, std::u16string_view path, bool isCut, const AbortFlag& abort);

/// H.264 and HEVC without a container state no length and stamp no picture, so that the end of the stream tells
/// nothing. Counts the pictures of the local file `path` from their slices, which `abort` stops, and sets the video
/// stream's duration, and the container's, to that many frames of the rate; answers what it found. Other inputs, and
/// files that it does not read through, are left as they are. It reads for at most half of the open's limit,
/// `openLimitMs` (none where 0), so that a file that the disk cannot give in that time still opens, without its length.
std::optional<BareStreamPictures> MeasureBareStream(DemuxerInput& input, std::u16string_view path,
                                                    const AbortFlag& abort, int64_t openLimitMs);

/// What the open of a local file measures at its end, in the one order of both modes: the grid of the stamps (which
/// the ends after it are measured in, where a picture states no duration of its own), where the pictures of a
/// transport stream, a GXF or an FLV file start and stop showing, which FFmpeg's estimate of its length gets wrong,
/// the time code of the first group of MPEG video, which FFmpeg gives in no field, where the MPEG video of a program
/// stream starts and stops showing, and each container's end above. The pictures at the start are read once for all
/// of them. `path` names the file, `isCut` tells an MXF file cut short, and `limitMs` is what is left of the open's
/// limit. True where a measurement read the input: packets read before then are stale.
bool MeasureEnds(DemuxerInput& input, std::u16string_view path, bool isCut, const AbortFlag& abort, int64_t limitMs);

/// In containers whose stamps may jump, a stream often knows its length better than the container.
void ExtendDurationFromStreams(AVFormatContext& context);

}  // namespace drevo
