// Reads of one stretch of one file that fail as a failing disk's or a network mount's do: a read that begins in the
// stretch answers EIO, and one that runs into it stops short where it begins. Or a read that is slow, as the first one
// from a disk that spins up or from a mount that stops answering for a while.
//
//   const FailingReads failing(clip, size / 3, size / 2);
//   ASSERT_EQ(host.OpenReader(clip), S_OK);
//
// It takes the place of the C library's read, pread and preadv (and of open, stat and access for a mount that hangs) in
// the test program, so that the module and FFmpeg meet it through their own calls. A program that uses it is linked
// with failing_reads.list as its list of dynamic symbols. Only one stretch fails or is slow at a time.
#pragma once

#include <chrono>
#include <cstdint>

#include "support/scratch.h"

namespace drevo::test {

class FailingReads {
 public:
  /// The bytes [from, to) of `file`, which exists, fail from now on.
  FailingReads(const Path& file, uint64_t from, uint64_t to);
  ~FailingReads();
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;

  /// The reads that have failed so far.
  static uint64_t Failures();
};

class SlowRead {
 public:
  /// The first read from now on that begins in the bytes [from, to) of `file`, which exists, takes `delay` before it
  /// reads; the others take their usual time.
  SlowRead(const Path& file, uint64_t from, uint64_t to, std::chrono::milliseconds delay);
  ~SlowRead();
  SlowRead(const SlowRead&) = delete;
  SlowRead& operator=(const SlowRead&) = delete;

  /// Ends the wait of that read now, or lets it take no time where it has not begun, as a mount that answers again.
  void End();

  /// Whether that read has begun to wait.
  static bool Begun();
  /// Whether that read has come.
  static bool Happened();
};

/// From now on, every open, stat and access of a path in `folder` waits until End, or for `delay` at most, before it is
/// made as usual, as on a network mount that has stopped answering. Only one folder hangs at a time.
class HangingMount {
 public:
  HangingMount(const Path& folder, std::chrono::milliseconds delay);
  /// Ends, and hangs nothing more.
  ~HangingMount();
  HangingMount(const HangingMount&) = delete;
  HangingMount& operator=(const HangingMount&) = delete;

  /// The mount answers again: the calls that wait go on, and those that come later take their usual time.
  void End();

  /// Whether a call has begun to wait.
  static bool Begun();
  /// How many calls wait now.
  static int Waiting();
};

}  // namespace drevo::test
