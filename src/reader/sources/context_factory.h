// Choosing the source context for a name.
#pragma once

#include "media/context_base.h"
#include "reader/sources/open_abort.h"

namespace drevo {

/// Opens `path` with the context that suits it. When that fails: kErrFileNotFound, kErrPathNotFound or E_ACCESSDENIED
/// for a file or address that is missing or out of reach, kErrTimeout when it did not open in time, E_ABORT when
/// `abort` ended it, kErrConnectionLost when its server answered with an error of its own, and kErrCannotOpen for one
/// that nothing reads.
HRESULT CreateContext(std::u16string_view path, const XMLNodePtr& options, OpenAbort& abort,
                      ComPtr<MContextBase>& context);
/// The same within `deadline`, which an open that does more than this sets by OpenLimit beforehand.
HRESULT CreateContext(std::u16string_view path, const XMLNodePtr& options, OpenAbort& abort, const Deadline& deadline,
                      ComPtr<MContextBase>& context);

/// What a host is told when a reader of its own failed to open `path` with `opened` (FFmpeg's answer or ours), in the
/// codes of CreateContext but for E_ABORT, which the caller tells itself. It looks at a local file, which a mount that
/// has stopped answering holds: for an open that runs where it can be left behind.
HRESULT WhyNotOpened(std::u16string_view path, HRESULT opened);

/// The limit of the whole open of `path`, whatever it tries: "open_file.max_wait" for a local file, else that of a URL.
Deadline OpenLimit(std::u16string_view path, const XMLNodePtr& options);

}  // namespace drevo
