#include "reader/sources/context_factory.h"

#include "reader/sources/ffmpeg/ffmpeg_context.h"

namespace drevo {

HRESULT CreateContext(std::u16string_view path, const XMLNodePtr& options, OpenAbort& abort,
                      ComPtr<MContextBase>& context) {
  ComPtr<MContextBase> chosen = MakeCounted<MContextFMM>();
  if (Failed(abort.Open(*chosen, path, options))) return kErrCannotOpen;
  context = std::move(chosen);
  return S_OK;
}

}  // namespace drevo
