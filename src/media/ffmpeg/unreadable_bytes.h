// Where a file that fails to read, as on a failing disk or a network mount, can be read again.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/os/file.h"

namespace drevo {

/// Each read that fails may take a disk long, so few are made: the search steps on in strides that double and then
/// narrows down to the sector, and the stretch found last is known without reading. Where the stride passes over
/// readable bytes, they are lost with the stretch.
class UnreadableBytes {
 public:
  /// The first byte of `file` after `failed` that can be read, to within a sector. Nothing when none can be read up to
  /// the end, or once `isAborted` says so.
  template <class Aborted>
  std::optional<int64_t> NextReadable(const File& file, int64_t failed, const Aborted& isAborted) {
    if (known_ && failed >= known_->first && failed < known_->second) return known_->second;
    const int64_t size = file.Size().value_or(0);
    int64_t unreadable = failed;
    for (int64_t stride = kSector; unreadable + stride < size; stride *= 2) {
      if (isAborted()) return std::nullopt;
      int64_t readable = unreadable + stride;
      if (!CanRead(file, readable)) {
        unreadable = readable;
        continue;
      }
      while (readable - unreadable > kSector && !isAborted()) {
        const int64_t middle = unreadable + (readable - unreadable) / 2;
        (CanRead(file, middle) ? readable : unreadable) = middle;
      }
      known_ = {failed, readable};
      return readable;
    }
    return std::nullopt;
  }

 private:
  static constexpr int64_t kSector = 4096;

  static bool CanRead(const File& file, int64_t at);

  std::optional<std::pair<int64_t, int64_t>> known_;  ///< The last stretch found, [first, end).
};

}  // namespace drevo
