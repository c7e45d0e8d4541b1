// The packets of one stream that have been read and not yet decoded.
#pragma once

#include <deque>

#include "media/ffmpeg/packet.h"
#include "reader/splitter/bitrate_calc.h"

namespace drevo {

/// Not thread-safe: the splitter's lock guards it.
class MPacketDeq {
 public:
  /// What GetDuration answers for an empty queue.
  static constexpr Time kEmpty = -1;

  /// Numbers the packet, from 0 after each Clear. The queue becomes ready once it holds `threshold`.
  void Push(ComPtr<MPacket> packet, Time threshold);
  /// The queue must not be empty. Taking the last packet ends its readiness.
  ComPtr<MPacket> TakePacket();
  void Clear();

  bool IsEmpty() const { return packets_.empty(); }
  size_t Count() const { return packets_.size(); }
  /// Whether it has filled up far enough to be read from; it then stays so until it runs dry.
  bool IsReady() const { return ready_; }
  const ComPtr<MPacket>& Front() const { return packets_.front(); }

  /// Gives the stream up as finished, until its next packet comes after all.
  void MarkEnded() { ended_ = true; }
  bool IsEnded() const { return ended_; }

  /// The span of the queued times or, where they span nothing, a thirtieth of a second for each packet.
  Time GetDuration() const;
  const MBitrateCalc& Meter() const { return meter_; }

 private:
  std::deque<ComPtr<MPacket>> packets_;
  Time firstTime_ = kNoTime;
  Time lastTime_ = kNoTime;
  uint32_t pushCount_ = 0;
  bool ready_ = false;
  bool ended_ = false;
  MBitrateCalc meter_;
};

}  // namespace drevo
