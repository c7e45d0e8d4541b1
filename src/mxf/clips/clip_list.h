// Clip lists: the clip descriptions of camera cards ("P2MAIN") and our own format ("KVMAIN"); see docs/mxf.md.
#pragma once

#include "mxf/clips/channel.h"

namespace drevo::mxf {

/// Opens every file that the list names. No channel that it gives is empty. E_FAIL for what is no valid list.
HRESULT OpenClipList(std::u16string_view path, const AbortFlag* abort, std::vector<CMXFChannel>& channels);

}  // namespace drevo::mxf
