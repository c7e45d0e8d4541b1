// The demuxed packets of one stream that wait for its decoder, and the rule by which the reading thread pauses.
#pragma once

#include <deque>

#include "media/ffmpeg/packet.h"

namespace drevo {

/// Times are in the stream's units. Not thread-safe: its queue's packet lock guards it.
class PacketBuffer {
 public:
  explicit PacketBuffer(int32_t limit) : limit_(limit) {}

  void SetLimit(int32_t limit) { limit_ = limit; }
  /// `minimum` holds decoding back until so much is queued, and counts only when `strict`; `maximum` (0 for none)
  /// caps what is read ahead. Without `waitForKey` the span is measured from the first key packet.
  void SetSpans(int64_t minimum, int64_t maximum, bool strict, bool waitForKey);

  /// A null packet is the end of the stream.
  void Push(ComPtr<MPacket> packet);
  /// The oldest entry; false when there is none. `packet` is null for the end.
  bool Pop(ComPtr<MPacket>& packet);
  /// Drops every entry, and says how many packets it dropped, the end not counted.
  size_t Flush();

  bool IsEmpty() const { return entries_.empty(); }
  bool EndQueued() const { return endQueued_; }
  /// Whether the reader should go on reading for this stream. May end the prefill.
  bool NeedMore();
  /// Whether the decoder may take packets: not while a strict minimum is still being filled.
  bool IsPrefilled() const { return prefilled_; }
  /// From the first timed packet (a key one, as the span is measured) to the last timed one; -1 when there is none.
  int64_t QueuedSpan() const;

 private:
  std::deque<ComPtr<MPacket>> entries_;
  int32_t limit_;
  int64_t minimum_ = 0;
  int64_t maximum_ = 0;
  bool strict_ = false;
  /// 1: the span starts at a key packet; 0: at any timed packet; -1: at a key packet, since one has been queued.
  int32_t keyStart_ = 0;
  bool prefilled_ = true;
  bool endQueued_ = false;
};

}  // namespace drevo
