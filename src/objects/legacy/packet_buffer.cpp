/*
 * Queues packets in order and tells the reader when to pause. Push and Flush keep the marks that
 * NeedMore and QueuedSpan read. The span of the stamps decides where it is above 0, else the
 * number of entries does.
 */
#include "objects/legacy/packet_buffer.h"

#include <algorithm>

namespace drevo {

void PacketBuffer::SetSpans(int64_t minimum, int64_t maximum, bool strict, bool waitForKey) {
  // A minimum of 100 with a maximum of 0 gives a maximum of 100, even when not strict.
  maximum_ = std::max(maximum, minimum);
  minimum_ = strict ? std::max<int64_t>(minimum, 0) : 0;
  strict_ = strict;
  keyStart_ = waitForKey ? 0 : 1;
  if (minimum_ > 0) prefilled_ = false;
}

void PacketBuffer::Push(ComPtr<MPacket> packet) {
  if (packet && packet->IsKeyFrame() && keyStart_ == 0) keyStart_ = -1;
  endQueued_ = !packet;
  // Nothing follows the end to fill the minimum, so the decoder must be let in now.
  if (endQueued_) prefilled_ = true;
  entries_.push_back(std::move(packet));
}

bool PacketBuffer::Pop(ComPtr<MPacket>& packet) {
  if (entries_.empty()) return false;
  packet = std::move(entries_.front());
  entries_.pop_front();
  if (entries_.empty()) endQueued_ = false;
  return true;
}

size_t PacketBuffer::Flush() {
  const auto dropped = static_cast<size_t>(
      std::ranges::count_if(entries_, [](const ComPtr<MPacket>& packet) { return packet.Get() != nullptr; }));
  entries_.clear();
  endQueued_ = false;
  if (keyStart_ == -1) keyStart_ = 0;
  if (strict_ && minimum_ >= 1) prefilled_ = false;
  return dropped;
}

bool PacketBuffer::NeedMore() {
  const int64_t span = QueuedSpan();
  const auto count = static_cast<int64_t>(entries_.size());
  if (minimum_ > 0) {
    if (span <= minimum_ && (span > 0 || count <= limit_) && !prefilled_) return true;
    // With a minimum of 100, a span of 80 reads on and 120 ends the prefill, which later lower
    // spans don't reopen.
    if (span > minimum_ || (span <= 0 && count > limit_)) prefilled_ = true;
  }
  if (maximum_ >= 1 && span > 0) return span < maximum_;
  // The end counts as an entry too; a limit of 5 stops reading at 6.
  return count <= limit_;
}

int64_t PacketBuffer::QueuedSpan() const {
  const auto timed = [](const ComPtr<MPacket>& packet) { return packet && packet->Av().pts != AV_NOPTS_VALUE; };
  const auto first = std::ranges::find_if(entries_, [&](const ComPtr<MPacket>& packet) {
    return timed(packet) && (keyStart_ == 0 || packet->IsKeyFrame());
  });
  // Last in queue order, not the highest stamp: 0, 120, 40 gives 40.
  const auto last = std::ranges::find_if(entries_.rbegin(), entries_.rend(), timed);
  if (first == entries_.end() || last == entries_.rend()) return -1;
  return (*last)->Av().pts - (*first)->Av().pts;
}

}  // namespace drevo
