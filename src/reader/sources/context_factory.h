// Choosing the source context for a name.
#pragma once

#include "media/context_base.h"
#include "reader/sources/open_abort.h"

namespace drevo {

/// Opens `path` with the context that suits it. kErrCannotOpen, whatever the context reported, when that fails.
HRESULT CreateContext(std::u16string_view path, const XMLNodePtr& options, OpenAbort& abort,
                      ComPtr<MContextBase>& context);

}  // namespace drevo
