// Stopping an open from another thread, whichever context it is trying at that moment.
#pragma once

#include <mutex>

#include "media/context_base.h"

namespace drevo {

/// Once aborted, it stays so. Thread-safe, for one open at a time.
class OpenAbort {
 public:
  void Abort();
  /// For the steps of an open that come before there is a context.
  const AbortFlag& Flag() const { return flag_; }

  /// Opens `context` so that Abort reaches it, and so that a local file whose mount hangs holds up neither an abort
  /// nor the open's limit.
  HRESULT Open(MContextBase& context, std::u16string_view url, const XMLNodePtr& options);

 private:
  void Watch(ComPtr<MContextBase> context);

  AbortFlag flag_;
  std::mutex mutex_;
  ComPtr<MContextBase> opening_;
};

}  // namespace drevo
