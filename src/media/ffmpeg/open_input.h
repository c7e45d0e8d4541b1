// Opens a file or URL with FFmpeg, under a time limit and with the fall-backs that names from hosts need.
#pragma once

#include <string_view>

#include "media/ffmpeg/dictionary.h"
#include "media/ffmpeg/format_holder.h"
#include "props/xml_node.h"

namespace drevo {

/// "open_url.max_wait": how long the open of a URL may take; no limit for 0 or less.
int32_t OpenUrlLimitMs(const XMLNodePtr& options);

/// Opens `name` into `holder` on the calling thread and answers FFmpeg's result; the holder is empty after a failure.
/// Backslashes count as slashes, but a local name that fails so is tried again as written; an RTMP stream that fails is
/// tried again as a live one, which " live=1" behind its URL asks for at once. Each try has the whole of `timeoutMs`
/// (no limit for 0), and none follows an abort. `format` forces a container and may be null.
int OpenFormatInput(AVFormatContextFFM& holder, std::u16string_view name, const AVInputFormat* format,
                    const Dictionary& options, int64_t timeoutMs = 0);

/// The same, except that a "udp" input, whose open can ignore the limit, is opened on another thread and given up half
/// a second after the limit, with AVERROR(EIO).
int OpenInputWithTimeout(AVFormatContextFFM& holder, std::u16string_view name, const AVInputFormat* format,
                         const Dictionary& options, int64_t timeoutMs);

}  // namespace drevo
