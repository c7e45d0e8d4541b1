// The bytes of a segment, which may still be arriving, as its parsers see them.
#pragma once

#include <cstdint>
#include <span>

#include "platform/sync/clock.h"

namespace drevo::dash {

/// Positions count from the start of the resource, of which the segment may be a range.
class IDASHReadable {
 public:
  virtual ~IDASHReadable() = default;

  /// The position of the segment's first byte.
  virtual uint64_t Start() const = 0;

  /// Waits until `count` bytes from `position` on are there, and answers 0. AVERROR_EOF when the segment ends sooner,
  /// AVERROR_HTTP_SERVER_ERROR when the download has failed or `limit` has passed, AVERROR_EXIT on an abort.
  /// AVERROR(ENOMEM) when memory ran out for the download, which the next wait starts again.
  virtual int Await(uint64_t position, uint64_t count, Ticks limit) = 0;

  /// Copies what is there, without waiting, and answers how much that was.
  virtual size_t CopyAt(uint64_t position, std::span<uint8_t> target) const = 0;

  /// Reading goes on at `position`; the bytes before it need not be fetched.
  virtual void SeekDownload(uint64_t position) = 0;
};

}  // namespace drevo::dash
