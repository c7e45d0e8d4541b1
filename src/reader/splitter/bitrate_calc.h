// The data rate of a flow of packets, over a sliding window of their times.
#pragma once

#include <cstdint>
#include <deque>

#include "drevo/records.h"

namespace drevo {

/// Not thread-safe.
class MBitrateCalc {
 public:
  /// A flow that is sampled as its packets are read, not stamped, counts the newest sample's bytes too.
  explicit MBitrateCalc(Time window = kSecond, bool countNewest = false) : window_(window), countNewest_(countNewest) {}

  /// A sample without a time counts at the time of the one before.
  void AddSample(Time time, int32_t bytes);
  void Clear();

  /// The bytes before the newest sample (or up to it) over the time that the window spans; 0 while it spans none.
  double BitsPerSecond() const;

 private:
  struct Sample {
    Time time;
    int32_t bytes;
  };

  /// From the oldest sample to the newest. A double, since damaged stamps can lie too far apart for a Time.
  double Span() const;

  Time window_;
  bool countNewest_;
  std::deque<Sample> samples_;
  int64_t totalBytes_ = 0;
};

}  // namespace drevo
