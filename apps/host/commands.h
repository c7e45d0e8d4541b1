// What drevo-host can do with a file object. Each command throws std::runtime_error when it fails.
#pragma once

#include <atomic>
#include <optional>

#include "module.h"

namespace host {

/// Set by Ctrl-C; the command under way then closes its source and returns.
inline std::atomic<bool> interrupted = false;

/// Prints the source's information and, with `options`, the options that apply to it.
void Info(drevo::IDrevo& file, const std::string& source, bool options);
/// A frame of the source by its index, or by its time in seconds.
struct Position {
  std::optional<int32_t> index;
  double seconds = 0;
};

void Grab(drevo::IDrevo& file, const std::string& source, Position position, const std::string& output);
void Play(drevo::IDrevo& file, const std::string& source, double rate);

}  // namespace host
