// Result codes in words, for whoever debugs a driver. The module itself logs nothing.
#pragma once

#include <source_location>
#include <string>

#include "drevo/result.h"

namespace drevo {

/// HRESULT: 0x8000000a Description: "The adapter is busy". The description is left out when there is none.
std::string FormatHResultText(HRESULT code);

/// A line that tells where a failure was met; empty for a success.
std::string TraceHResult(HRESULT code, std::source_location where = std::source_location::current());

}  // namespace drevo
