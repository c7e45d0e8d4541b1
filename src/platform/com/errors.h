// Turning the system's errors and C++ exceptions into result codes.
#pragma once

#include <cerrno>

#include "drevo/result.h"

namespace drevo {

/// The result that stands for an errno value; E_FAIL when none does.
HRESULT ResultFromErrno(int error = errno);

/// The result that stands for the exception being handled.
HRESULT ResultFromCurrentException() noexcept;

/// Runs `body` at the edge of the module, which no exception may cross: its result, or the one of what it threw.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return ResultFromCurrentException();
  }
}

}  // namespace drevo
