#include "reader/sources/open_abort.h"

#include "core/text/paths.h"
#include "media/ffmpeg/open_input.h"
#include "platform/sync/thread_pool.h"
#include "platform/text/case.h"
#include "props/props.h"

namespace drevo {
namespace {

/// Runs `work` on the pool and gives it up at an abort, with E_ABORT, or at `deadline`, with kErrTimeout, after
/// `giveUp`. The work owns all that it uses.
HRESULT RunLeavingBehind(std::function<HRESULT()> work, const Deadline& deadline, const AbortFlag& abort,
                         const std::function<void()>& giveUp) {
  HRESULT givenUp = S_OK;
  const std::optional<HRESULT> result = WaitForPoolWork(
      std::move(work), deadline, [&] { return abort.IsSet(); }, givenUp);
  if (!result) giveUp();
  return result.value_or(givenUp);
}

}  // namespace

// Every context reads more than FFmpeg's open of the input, which is left behind on its own: FFmpeg's probe of the
// streams and the length, our MXF reader's partitions, a recording's index. The choice of the context looks at the
// files beside it.
bool ReadsLocalFile(std::u16string_view url) { return !IsUrl(url) || StartsWithNoCase(url, u"file:"); }

// A step of the open of a local file that runs within work already left behind, as all of a reader's steps after the
// choice of its context do, is left behind with that work: a hand-over to the pool would only add its two wakes.
bool OpenAbort::RunsHere(std::u16string_view url) { return !ReadsLocalFile(url) || RunsWorkLeftBehind(); }

void OpenAbort::Abort() {
  const std::scoped_lock lock(mutex_);
  flag_.Set(true);
  if (opening_) opening_->SetAbort(true);
  if (running_) running_->Abort();
}

bool OpenAbort::Publish(const std::function<void()>& write) {
  const std::scoped_lock lock(mutex_);
  if (flag_.IsSet()) return false;
  write();
  return true;
}

HRESULT OpenAbort::Look(std::u16string_view url, const Deadline& deadline,
                        std::function<HRESULT(const AbortFlag&)> look) {
  if (flag_.IsSet()) return E_ABORT;
  if (RunsHere(url)) return look(flag_);
  const auto stop = std::make_shared<AbortFlag>();
  return RunLeavingBehind([look = std::move(look), stop] { return look(*stop); }, deadline, flag_,
                          [&] { stop->Set(true); });
}

HRESULT OpenAbort::Run(std::u16string_view url, const Deadline& deadline, std::function<HRESULT(OpenAbort&)> work) {
  if (flag_.IsSet()) return E_ABORT;
  if (RunsWorkLeftBehind()) return work(*this);
  const auto own = std::make_shared<OpenAbort>();
  {
    const std::scoped_lock lock(mutex_);
    running_ = own;
  }
  // A step of the open of a URL opens decoders too, which no abort reaches: it is left behind as well, though FFmpeg
  // keeps the URL's limit itself.
  const HRESULT result =
      RunLeavingBehind([work = std::move(work), own] { return work(*own); },
                       ReadsLocalFile(url) ? deadline : Deadline::Never(), flag_, [&] { own->Abort(); });
  const std::scoped_lock lock(mutex_);
  running_.reset();
  return result;
}

HRESULT OpenAbort::Open(MContextBase& context, std::u16string_view url, const XMLNodePtr& options,
                        const Deadline& deadline) {
  Watch(&context);
  HRESULT result = E_ABORT;
  if (!flag_.IsSet() && RunsHere(url)) {
    result = context.Open(url, options);
  } else if (!flag_.IsSet()) {
    // The work owns the context, which it releases once its open has returned.
    result = RunLeavingBehind(
        [owned = ComPtr(&context), name = std::u16string(url), options] { return owned->Open(name, options); },
        deadline, flag_, [&] { context.SetAbort(true); });
  }
  Watch(nullptr);
  return result;
}

HRESULT OpenAbort::Open(MContextBase& context, std::u16string_view url, const XMLNodePtr& options) {
  return Open(context, url, options, OpenDeadline(Get(options, u"open_file.max_wait", 0)));
}

void OpenAbort::Watch(ComPtr<MContextBase> context) {
  const std::scoped_lock lock(mutex_);
  std::swap(opening_, context);
}

}  // namespace drevo
