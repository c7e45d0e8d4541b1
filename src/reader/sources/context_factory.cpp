#include "reader/sources/context_factory.h"

#include "reader/sources/ffmpeg/ffmpeg_context.h"
#include "reader/sources/growing/indexed_context.h"
#include "reader/sources/images/file_list.h"
#include "reader/sources/images/image_sequence_context.h"

namespace drevo {
namespace {

ComPtr<MContextBase> ChooseContext(std::u16string_view path) {
  if (IsImageSequencePath(path)) return MakeCounted<MImageSeqContext>();
  if (FindIndexPair(path)) return MakeCounted<MIndexedContext2>();
  return MakeCounted<MContextFMM>();
}

}  // namespace

HRESULT CreateContext(std::u16string_view path, const XMLNodePtr& options, OpenAbort& abort,
                      ComPtr<MContextBase>& context) {
  ComPtr<MContextBase> chosen = ChooseContext(path);
  if (Failed(abort.Open(*chosen, path, options))) return kErrCannotOpen;
  context = std::move(chosen);
  return S_OK;
}

}  // namespace drevo
