/*
 * Wraps an FFmpeg packet together with the shared format of its stream. The stamps stay in ticks
 * of the stream's time base, and the time methods convert them to and from 100 ns through
 * Format(), so the format has to be set before times are read or written.
 */
#include "media/ffmpeg/packet.h"

#include <algorithm>

#include "core/copy_values.h"
#include "media/ffmpeg/format_holder.h"

namespace drevo {

ComPtr<MPacket> MPacket::Create(int payloadBytes) {
  ComPtr<MPacket> packet = MakeCounted<MPacket>();
  if (payloadBytes != 0 && av_new_packet(&packet->Av(), payloadBytes) < 0) throw std::bad_alloc();
  return packet;
}

ComPtr<MPacket> MPacket::Clone() const {
  ComPtr<MPacket> clone = Create(packet_->size);
  CopyValues(Payload(), clone->Av().data);
  // Brings over the stamps, flags, stream index and side data, but not the payload, which is why
  // that is copied by hand above.
  if (av_packet_copy_props(&clone->Av(), &Av()) < 0) throw std::bad_alloc();
  clone->format_ = format_;
  clone->generation = generation;
  clone->sequence = sequence;
  clone->readOrder = readOrder;
  clone->startOffset = startOffset;
  clone->followsLoss = followsLoss;
  return clone;
}

const MStreamFormat& MPacket::Format() const {
  static const MStreamFormat kUnknown;
  return format_ ? *format_ : kUnknown;
}

HRESULT MPacket::SetStreamInfo(AVFormatContextFFM& holder) {
  const AVStream* stream = holder.Stream(StreamIndex());
  if (!stream) return S_FALSE;
  format_ = holder.GetStreamFormat(*stream);
  startOffset = StartTimeOf(*holder.Get());
  return S_OK;
}

Time MPacket::PresentationTime() const {
  return TimestampTo100ns(packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts, Format().timeBase);
}

Time MPacket::DecodingTime() const {
  return TimestampTo100ns(packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts, Format().timeBase);
}

void MPacket::SetTime(Time time, Stamp stamp) {
  const int64_t timestamp = Time100nsToTimeBase(time, Format().timeBase);
  // Each test excludes the one other stamp, so kBoth passes the two of them.
  if (stamp != Stamp::kDecoding) packet_->pts = timestamp;
  if (stamp != Stamp::kPresentation) packet_->dts = timestamp;
}

bool MPacket::RemoveStartOffset() {
  // Cleared as it is read, so a second call cannot shift the stamps twice.
  const Time offset = std::exchange(startOffset, 0);
  if (offset != 0) {
    const int64_t ticks = Time100nsToTimeBase(offset, Format().timeBase);
    for (int64_t* timestamp : {&packet_->pts, &packet_->dts}) {
      // A missing stamp is a marker value and must stay as it is; the subtraction saturates
      // instead of overflowing.
      if (*timestamp != AV_NOPTS_VALUE) *timestamp = av_sat_sub64(*timestamp, ticks);
    }
  }
  return offset != 0;
}

}  // namespace drevo
