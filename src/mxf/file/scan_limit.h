// What ends an open that has to search a large file.
#pragma once

#include "drevo/result.h"
#include "media/ffmpeg/interrupt.h"
#include "platform/sync/clock.h"

namespace drevo::mxf {

struct ScanLimit {
  Deadline deadline = Deadline::Never();
  const AbortFlag* abort = nullptr;

  /// Asked before each step of a search: S_OK to go on, else its result.
  HRESULT Check() const {
    if (abort && abort->IsSet()) return E_ABORT;
    return deadline.HasPassed() ? kErrTimeout : S_OK;
  }
};

}  // namespace drevo::mxf
