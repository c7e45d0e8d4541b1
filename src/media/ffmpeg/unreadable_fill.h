// A local file's input that reads on past bytes that fail to read, as on a failing disk or a network mount. FFmpeg's
// own input takes such a failure for the end of the file, and all that follows would be lost; here the bytes that
// cannot be read read as zeros, which a demuxer passes over as it passes over any damaged bytes.
#pragma once

#include <string_view>

#include "media/ffmpeg/api.h"

namespace drevo {

/// Makes the opened input of `context`, which reads the local file at `path`, read zeros for the bytes that fail.
void FillUnreadableBytes(AVFormatContext& context, std::u16string_view path);
/// Gives the input its own reads back, as it must have them to be closed. Nothing for another input.
void RestoreOwnReads(AVIOContext& io);

}  // namespace drevo
