#include "reader/splitter/packet_queue.h"

#include <algorithm>
#include <cmath>

namespace drevo {
namespace {

constexpr double kAssumedPacketDuration = kSecond / 30.0;

/// Some demuxers stamp 0 on packets whose time they do not know.
bool IsTelling(Time time) { return time != kNoTime && time != 0; }

}  // namespace

void MPacketDeq::Push(ComPtr<MPacket> packet, Time threshold) {
  const Time time = packet->DecodingTime();
  if (IsTelling(time)) {
    firstTime_ = firstTime_ == kNoTime ? time : std::min(firstTime_, time);
    lastTime_ = std::max(lastTime_, time);
  }
  meter_.AddSample(time, packet->Av().size);
  packet->sequence = static_cast<int32_t>(pushCount_);
  // Number 0 flushes the decoder, so a stream that runs for years must not come round to it.
  pushCount_ = pushCount_ % INT32_MAX + 1;
  packets_.push_back(std::move(packet));
  ended_ = false;
  ready_ = ready_ || GetDuration() >= threshold;
}

ComPtr<MPacket> MPacketDeq::TakePacket() {
  ComPtr<MPacket> packet = std::move(packets_.front());
  packets_.pop_front();
  if (packets_.empty()) {
    firstTime_ = lastTime_ = kNoTime;
    ready_ = false;
  } else if (const Time time = Front()->DecodingTime(); IsTelling(time)) {
    firstTime_ = time;
  }
  return packet;
}

void MPacketDeq::Clear() {
  // In place: a queue made anew takes memory, and a reposition that stopped half way for want of it would leave the
  // tracks reading on from the new position as if from the old.
  packets_.clear();
  firstTime_ = lastTime_ = kNoTime;
  pushCount_ = 0;
  ready_ = ended_ = false;
  meter_.Clear();
}

Time MPacketDeq::GetDuration() const {
  if (packets_.empty()) return kEmpty;
  if (Time span = 0; lastTime_ > firstTime_ && !__builtin_sub_overflow(lastTime_, firstTime_, &span)) return span;
  return std::llround(static_cast<double>(packets_.size()) * kAssumedPacketDuration);
}

}  // namespace drevo
