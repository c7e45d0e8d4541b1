// When a recording is finished. The system tells whether a file still has a writer, but not always: not for a file of
// another user, nor on every network file system. Then a recording whose data and index have stopped growing for a
// while is taken for finished, though not surely enough to delete its side files.
#pragma once

#include <cstdint>

#include "drevo/records.h"
#include "platform/os/file.h"

namespace drevo {

struct WriterVerdict {
  bool finished = false;
  bool sure = false;  ///< The system said so.
};

/// Once finished, a recording stays finished. Not thread-safe: its owner locks.
class WriterWatch {
 public:
  /// As long as a recording must stay the same to be taken for finished when the system cannot tell.
  static constexpr Time kQuietSpan = 2 * kSecond;

  /// `answer` is the system's for the data file; the sizes are those of the data and of the index, at `now`.
  WriterVerdict Look(Writing answer, int64_t dataBytes, int64_t indexEntries, Time now) {
    if (dataBytes != dataBytes_ || indexEntries != indexEntries_ || changed_ == kNever) {
      dataBytes_ = dataBytes;
      indexEntries_ = indexEntries;
      changed_ = now;
    }
    // Looks may come in from several threads, each with the system's answer from a moment before: one that still saw
    // the writer must not take back the end that another has seen since.
    if (answer == Writing::kNo) {
      verdict_ = {true, true};
    } else if (!verdict_.finished) {
      verdict_ = {answer == Writing::kUnknown && now - changed_ >= kQuietSpan, answer != Writing::kUnknown};
    }
    return verdict_;
  }

 private:
  static constexpr Time kNever = INT64_MIN;
  int64_t dataBytes_ = -1;
  int64_t indexEntries_ = -1;
  Time changed_ = kNever;
  WriterVerdict verdict_;
};

}  // namespace drevo
