// Where the reader of a presentation sleeps until a download has moved on or it is aborted.
#pragma once

#include "media/ffmpeg/interrupt.h"
#include "platform/sync/event.h"

namespace drevo::dash {

/// One thread at a time waits; any may wake.
class DownloadWaiter {
 public:
  explicit DownloadWaiter(const AbortFlag& abort) : abort_(abort) {}

  /// To be called after anything that a wait may be for, an abort included.
  void Wake() { changed_.Set(); }

  /// 0 once `done` holds, AVERROR_EXIT on an abort, AVERROR_HTTP_SERVER_ERROR when `limit` has passed.
  template <class Predicate>
  int WaitUntil(Ticks limit, Predicate done) {
    for (const Deadline deadline(limit); !abort_.IsSet();) {
      if (done()) return 0;
      if (deadline.HasPassed()) return AVERROR_HTTP_SERVER_ERROR;
      changed_.Wait(deadline);
    }
    return AVERROR_EXIT;
  }

 private:
  const AbortFlag& abort_;
  CEvent changed_{CEvent::kAutoReset};
};

}  // namespace drevo::dash
