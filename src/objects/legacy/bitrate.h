// The rates at which an input's data arrives, measured on the wall clock as its packets are read.
#pragma once

#include <array>
#include <mutex>

#include "reader/splitter/bitrate_calc.h"

namespace drevo {

/// A sliding window of three seconds, in total and for each kind of stream. Thread-safe.
class MBitrateCalcOld {
 public:
  enum Kind { kVideo, kAudio, kOther, kKinds };

  /// Counts a packet of `bytes` read at `now` (any steady clock, 100 ns); the total rate in bits a second.
  int64_t Update(Kind kind, int32_t bytes, Time now);
  /// The rate of one kind as it was at its last packet: a kind that stops arriving keeps its last rate.
  int64_t Get(Kind kind) const;

 private:
  static constexpr Time kWindow = 3 * kSecond;

  mutable std::mutex mutex_;
  MBitrateCalc total_{kWindow, /*countNewest=*/true};
  std::array<MBitrateCalc, kKinds> kinds_{MBitrateCalc{kWindow, true}, MBitrateCalc{kWindow, true},
                                          MBitrateCalc{kWindow, true}};
};

}  // namespace drevo
