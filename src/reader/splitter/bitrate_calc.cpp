#include "reader/splitter/bitrate_calc.h"

#include <cmath>

namespace drevo {
namespace {

/// Times that are missing or run backwards never push a sample out of the window.
constexpr size_t kMaxSamples = 65'536;

}  // namespace

void MBitrateCalc::AddSample(Time time, int32_t bytes) {
  if (time == kNoTime && !samples_.empty()) time = samples_.back().time;
  samples_.push_back({time, bytes});
  totalBytes_ += bytes;
  while (Span() > static_cast<double>(window_) || samples_.size() > kMaxSamples) {
    totalBytes_ -= samples_.front().bytes;
    samples_.pop_front();
  }
}

void MBitrateCalc::Clear() {
  samples_.clear();
  totalBytes_ = 0;
}

double MBitrateCalc::BitsPerSecond() const {
  const double span = Span();
  if (span <= 0) return 0;
  const int64_t bytes = countNewest_ ? totalBytes_ : totalBytes_ - samples_.back().bytes;
  return std::round(static_cast<double>(bytes) * 8 * kSecond / span);
}

double MBitrateCalc::Span() const {
  if (samples_.empty()) return 0;
  return static_cast<double>(samples_.back().time) - static_cast<double>(samples_.front().time);
}

}  // namespace drevo
