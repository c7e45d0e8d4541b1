#include "reader/sources/open_abort.h"

#include <future>

#include "core/text/paths.h"
#include "media/ffmpeg/open_input.h"
#include "platform/sync/thread_pool.h"
#include "platform/text/case.h"
#include "props/props.h"

namespace drevo {
namespace {

/// How often a caller whose open runs on the pool looks whether it has been aborted.
constexpr auto kAbortPollInterval = std::chrono::milliseconds(20);

/// Whether the open reads a local file, which a mount that has stopped answering holds with calls that no abort
/// reaches. Every context reads more than FFmpeg's open of the input, which is left behind on its own: FFmpeg's probe
/// of the streams and the length, our MXF reader's partitions, a recording's index.
bool ReadsLocalFile(std::u16string_view url) { return !IsUrl(url) || StartsWithNoCase(url, u"file:"); }

/// Opens `context` on the pool and gives it up at an abort, with E_ABORT, or at "open_file.max_wait", with kErrTimeout.
/// The work owns the context, which it releases once its open has returned.
HRESULT OpenLeavingBehind(MContextBase& context, std::u16string_view url, const XMLNodePtr& options,
                          const AbortFlag& abort) {
  const Deadline deadline = OpenDeadline(Get(options, u"open_file.max_wait", 0));
  const auto work = std::make_shared<std::packaged_task<HRESULT()>>(
      [owned = ComPtr(&context), name = std::u16string(url), options] { return owned->Open(name, options); });
  std::future<HRESULT> result = work->get_future();
  if (Failed(QueueWork([work] { (*work)(); }))) return context.Open(url, options);
  while (result.wait_for(std::min<Ticks>(deadline.Remaining(), kAbortPollInterval)) != std::future_status::ready) {
    if (abort.IsSet()) return E_ABORT;
    if (deadline.HasPassed()) {
      context.SetAbort(true);
      return kErrTimeout;
    }
  }
  return result.get();
}

}  // namespace

void OpenAbort::Abort() {
  const std::scoped_lock lock(mutex_);
  flag_.Set(true);
  if (opening_) opening_->SetAbort(true);
}

HRESULT OpenAbort::Open(MContextBase& context, std::u16string_view url, const XMLNodePtr& options) {
  Watch(&context);
  HRESULT result = E_ABORT;
  if (!flag_.IsSet()) {
    result = ReadsLocalFile(url) ? OpenLeavingBehind(context, url, options, flag_) : context.Open(url, options);
  }
  Watch(nullptr);
  return result;
}

void OpenAbort::Watch(ComPtr<MContextBase> context) {
  const std::scoped_lock lock(mutex_);
  std::swap(opening_, context);
}

}  // namespace drevo
