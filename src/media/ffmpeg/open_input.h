// Opens a file or URL with FFmpeg, under a time limit and with the fall-backs that names from hosts need.
#pragma once

#include <string_view>

#include "media/ffmpeg/dictionary.h"
#include "media/ffmpeg/format_holder.h"
#include "platform/sync/clock.h"
#include "props/xml_node.h"

namespace drevo {

/// "open_url.max_wait": how long the open of a URL may take; no limit for 0 or less.
int32_t OpenUrlLimitMs(const XMLNodePtr& options);

/// What an open answers that was given up at its limit: as FFmpeg's own network reads answer a time-out.
inline constexpr int kErrOpenTimedOut = AVERROR(ETIMEDOUT);

/// The moment at which an open with a limit of `timeoutMs` (none for 0 or less) gives up, and what is left of it as a
/// limit of the calls below: 0, no limit, for Never, else at least 1.
Deadline OpenDeadline(int64_t timeoutMs);
int64_t RemainingMs(const Deadline& deadline);

/// Opens `name` into `holder` on the calling thread and answers FFmpeg's result; the holder is empty after a failure.
/// Backslashes count as slashes, but a local name that fails so is tried again as written; an RTMP stream that fails is
/// tried again as a live one, which " live=1" behind its URL asks for at once. All tries together have `timeoutMs`
/// (no limit for 0), and none follows an abort. `format` forces a container and may be null. A local pipe or device is
/// refused with AVERROR(ENODEV), since no abort would reach its reading.
int OpenFormatInput(AVFormatContextFFM& holder, std::u16string_view name, const AVInputFormat* format,
                    const Dictionary& options, int64_t timeoutMs = 0);

/// The same, except that a "udp" input, whose open can ignore the limit, and a local file, whose mount may hang, are
/// opened on the pool and given up at an abort, with AVERROR_EXIT, or after the limit, with kErrOpenTimedOut: half a
/// second after it for "udp". The work owns all that it uses, and goes on alone where it is given up.
int OpenInputWithTimeout(AVFormatContextFFM& holder, std::u16string_view name, const AVInputFormat* format,
                         const Dictionary& options, int64_t timeoutMs);

}  // namespace drevo
