// What drevo-host can do with a file object. Each command throws std::runtime_error when it fails.
#pragma once

#include <atomic>

#include "module.h"

namespace host {

/// Set by Ctrl-C; the command under way then closes its source and returns.
inline std::atomic<bool> interrupted = false;

/// Prints the source's information and, with `options`, the options that apply to it.
void Info(drevo::IDrevo& file, const std::string& source, bool options);
void Grab(drevo::IDrevo& file, const std::string& source, double seconds, const std::string& output);
void GrabIndex(drevo::IDrevo& file, const std::string& source, int32_t index, const std::string& output);
void Play(drevo::IDrevo& file, const std::string& source, double rate);

}  // namespace host
