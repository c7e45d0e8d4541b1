// The data rate of a flow of packets, over a sliding window of their times.
#pragma once

#include <cstdint>
#include <deque>

#include "drevo/records.h"

namespace drevo {

/// Not thread-safe.
class MBitrateCalc {
 public:
  explicit MBitrateCalc(Time window = kSecond) : window_(window) {}

  /// A sample without a time counts at the time of the one before.
  void AddSample(Time time, int32_t bytes);
  void Clear();

  /// The bytes before the newest sample over the time that the window spans; 0 while it spans none.
  double BitsPerSecond() const;

 private:
  struct Sample {
    Time time;
    int32_t bytes;
  };

  /// From the oldest sample to the newest. A double, since damaged stamps can lie too far apart for a Time.
  double Span() const;

  Time window_;
  std::deque<Sample> samples_;
  int64_t totalBytes_ = 0;
};

}  // namespace drevo
