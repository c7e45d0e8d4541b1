// How far apart the key frames of a stream have been seen to lie, which tells a seek by bytes how far before its
// target to land so that it meets the key frame that the target needs.
#pragma once

#include <optional>

#include "media/ffmpeg/packet.h"

namespace drevo {

/// The longest stretch in presentation time between two key frames that followed each other in one run of reading.
/// Not thread-safe: the input that reads owns it.
class KeyFrameSpacing {
 public:
  /// Takes the packets of one stream in read order.
  void Follow(const MPacket& packet) {
    const Time time = packet.PresentationTime();
    if (!packet.IsKeyFrame() || time == kNoTime) return;
    if (last_ && time > *last_) longest_ = std::max(longest_, time - *last_);
    last_ = time;
  }
  /// The input has moved: the next key frame does not follow the last one.
  void StartRun() { last_.reset(); }

  /// 0 until two key frames have been read in a row.
  Time Longest() const { return longest_; }

 private:
  std::optional<Time> last_;
  Time longest_ = 0;
};

}  // namespace drevo
