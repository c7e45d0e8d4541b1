// Stopping an open from another thread, whichever context it is trying at that moment.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "media/context_base.h"
#include "platform/sync/clock.h"

namespace drevo {

/// Whether an open reads a local file, which a mount that has stopped answering holds with calls that no abort reaches.
bool ReadsLocalFile(std::u16string_view url);

/// Once aborted, it stays so. Thread-safe, for one open at a time.
class OpenAbort {
 public:
  void Abort();
  /// For the steps of an open that come before there is a context.
  const AbortFlag& Flag() const { return flag_; }
  /// Runs `write`, which publishes what a step found, unless this has been aborted, and holds up an abort until it has
  /// run: a step that is given up, as Look and Run give theirs up, publishes nothing after the open has answered.
  /// Whether it ran.
  bool Publish(const std::function<void()>& write);

  /// Runs `look`, a step of the open of `url` that looks at its files before there is a context, so that a local file
  /// whose mount hangs holds up neither an abort nor the open's limit: on the pool, given up with E_ABORT at an abort
  /// and with kErrTimeout at `deadline`. `look` must own all that it uses, and stop when the flag that it is given is
  /// set, as it is when it is given up. For a URL it runs on the calling thread, with Flag(), and so does it within
  /// work that is left behind already (RunsWorkLeftBehind), which is given up with it.
  HRESULT Look(std::u16string_view url, const Deadline& deadline, std::function<HRESULT(const AbortFlag&)> look);
  /// Runs `work`, a step of the open of `url` that reads its files, opens further sources or opens decoders, on the
  /// pool, as Look does, and gives it an OpenAbort of its own, which an abort of this one reaches and which is aborted
  /// when the step is given up. `deadline` bounds only a step of the open of a local file. Within work that is left
  /// behind already it runs on the calling thread, with this OpenAbort.
  HRESULT Run(std::u16string_view url, const Deadline& deadline, std::function<HRESULT(OpenAbort&)> work);
  /// Opens `context` so that Abort reaches it, and so that a local file whose mount hangs holds up neither an abort
  /// nor `deadline`, which bounds only the open of a local file: FFmpeg keeps a URL's limit itself. A URL's, and any
  /// within work that is left behind already, opens on the calling thread.
  HRESULT Open(MContextBase& context, std::u16string_view url, const XMLNodePtr& options, const Deadline& deadline);
  /// The same within the limit of one open of a local file, "open_file.max_wait".
  HRESULT Open(MContextBase& context, std::u16string_view url, const XMLNodePtr& options);

 private:
  /// Whether a step runs on the calling thread: for a URL, and within work that is left behind already.
  static bool RunsHere(std::u16string_view url);
  void Watch(ComPtr<MContextBase> context);

  AbortFlag flag_;
  std::mutex mutex_;
  ComPtr<MContextBase> opening_;
  std::shared_ptr<OpenAbort> running_;  ///< That of the step that Run has under way.
};

}  // namespace drevo
