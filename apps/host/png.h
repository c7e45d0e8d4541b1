// A PNG writer that needs no library, because it does not compress.
#pragma once

#include <string>

#include "drevo/platform.h"

namespace host {

/// Saves an RGB24 picture. Throws std::runtime_error.
void WritePng(const std::string& path, const drevo::FrameInfo& frame);

}  // namespace host
