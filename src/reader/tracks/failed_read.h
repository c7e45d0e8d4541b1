// What a stream's decoder gives out where the disk fails under the rest of a local file. The failure is no end of the
// file: the frames read before it are delivered, each its own, and then the failure is told, never the end. Both
// modes decide so, each where its decoder meets the failed read.
#pragma once

#include "media/ffmpeg/api.h"
#include "media/ffmpeg/stream_info.h"

namespace drevo {

/// Whether the decoder of `stream` is drained at a failed read, as at the end. A decoder of pictures that stand alone
/// still holds those of the packets read before, as many as it decodes at once: they are given out, and only then
/// the failure. A decoder that reorders pictures is not drained: the last it holds may show after pictures whose
/// packets lie beyond the failure, and would stand in for them as across a hole. Nor is a decoder of sound, whose
/// last blocks would be told as the last of the file.
inline bool DrainsAtFailedRead(const AVStream& stream) {
  return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && IsIntraOnly(stream.codecpar->codec_id);
}

}  // namespace drevo
