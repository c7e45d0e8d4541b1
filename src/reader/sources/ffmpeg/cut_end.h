// What the end of a local file that was cut short, as a copy broken off or a recording still being written, leaves of
// the packet that it cuts: FFmpeg gives out some such packets as though they were whole.
#pragma once

#include <cstdint>
#include <vector>

#include "media/ffmpeg/api.h"
#include "media/ffmpeg/container.h"

namespace drevo {

/// The bytes of a local input from `from` to its end `size`. The input is put back where it was, which at the end of
/// the file FFmpeg has read to leaves its demuxer as it was. Empty where they cannot be read.
std::vector<uint8_t> ReadEnd(AVIOContext& io, int64_t from, int64_t size);

/// Whether `packet`, just read from the local file of `context`, a source of `container`, and of a picture stream where
/// `isVideo`, is one that the end of the file cuts short, and which decoded would show parts of other pictures. Reads
/// the file's end.
bool IsCutShortByEnd(AVFormatContext& context, const ContainerFacts& container, const AVPacket& packet, bool isVideo);

/// Whether `packet`, the last that FFmpeg gave out of `stream` in the local transport stream of `context`, which has
/// reached the end of the file, ends where the file holds it whole: at the end of a transport stream FFmpeg gives out
/// the last packet of each stream as far as the file holds it. Reads the file's end.
bool IsWholeAtTransportEnd(AVFormatContext& context, const AVPacket& packet, const AVStream& stream);

}  // namespace drevo
