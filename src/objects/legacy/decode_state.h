// What the decoding thread of a legacy input's stream keeps of the seek in hand, which its picture timing and its
// checks of where the seek landed read and write as it decodes.
#pragma once

#include <atomic>
#include <cstdint>

#include "drevo/records.h"

namespace drevo {

/// The decoding thread's own, between packets. Stamps are in the stream's time base unless named otherwise.
struct DecodeState {
  int64_t target = -1;  ///< -1 for none.
  int64_t start = 0;    ///< Where the seek began reading.
  /// The target as it was asked for, 100 ns on the source's clock, which a seek made again asks for too: the target in
  /// stream units went down to a tick, and would go down by another each time it was asked for again.
  Time asked = 0;
  uint64_t seek = 0;  ///< The input's number of the seek (SeekLanding).
  bool blocked = false;
  bool reached = false;  ///< A picture that starts by the target has come since the seek.
  bool keyed = false;    ///< A key picture has come since the seek.
  bool keyFed = false;   ///< A key packet has gone to the decoder since the seek.
  int32_t packets = 0;   ///< Decoded since the seek.
  uint64_t request = 0;  ///< The input's number of the request of the seek.
};

/// Gives `time` the discontinuity flag where one is `pending`, which it takes, and takes the flag away otherwise; a
/// discontinuity repeats no field. Whether it took one.
inline bool TakeDiscontinuity(std::atomic<bool>& pending, FrameTimeRecord& time) {
  const bool taken = pending.exchange(false);
  if (taken) {
    time.flags = (time.flags | kFrameDiscontinuity) & ~kFrameRepeatMask;
  } else {
    time.flags &= ~kFrameDiscontinuity;
  }
  return taken;
}

}  // namespace drevo
