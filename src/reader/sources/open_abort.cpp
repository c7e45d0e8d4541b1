#include "reader/sources/open_abort.h"

namespace drevo {

void OpenAbort::Abort() {
  const std::scoped_lock lock(mutex_);
  flag_.Set(true);
  if (opening_) opening_->SetAbort(true);
}

HRESULT OpenAbort::Open(MContextBase& context, std::u16string_view url, const XMLNodePtr& options) {
  Watch(&context);
  const HRESULT result = flag_.IsSet() ? E_ABORT : context.Open(url, options);
  Watch(nullptr);
  return result;
}

void OpenAbort::Watch(ComPtr<MContextBase> context) {
  const std::scoped_lock lock(mutex_);
  std::swap(opening_, context);
}

}  // namespace drevo
