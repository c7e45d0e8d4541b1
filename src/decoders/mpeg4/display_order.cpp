#include "decoders/mpeg4/display_order.h"

#include <utility>

#include "decoders/bitstream/bit_reader.h"

namespace drevo::mpeg4 {
namespace {

/// The byte after 00 00 01 (ISO/IEC 14496-2, clause 6.2).
constexpr uint8_t kObjectLayerFirst = 0x20;
constexpr uint8_t kObjectLayerLast = 0x2f;
constexpr uint8_t kGroupOfPlanes = 0xb3;
constexpr uint8_t kPlane = 0xb6;

constexpr uint32_t kBidirectional = 2;
constexpr uint32_t kExtendedAspectRatio = 15;
constexpr uint32_t kGrayscaleShape = 3;

}  // namespace

// Up to the clock's resolution, clause 6.2.3.
void DisplayOrder::ReadObjectLayer(ByteSpan bytes) {
  BitReader bits(bytes);
  bits.SkipBits(1 + 8);  // random_accessible_vol, video_object_type_indication
  uint32_t version = 1;
  if (bits.ReadBit()) {
    version = bits.ReadBits(4);
    bits.SkipBits(3);
  }
  if (bits.ReadBits(4) == kExtendedAspectRatio) bits.SkipBits(16);
  if (bits.ReadBit()) {  // vol_control_parameters
    bits.SkipBits(2 + 1);
    if (bits.ReadBit()) bits.SkipBits(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
  }
  const uint32_t shape = bits.ReadBits(2);
  if (shape == kGrayscaleShape && version != 1) bits.SkipBits(4);
  if (!bits.ReadBit()) return;  // marker
  const uint32_t resolution = bits.ReadBits(16);
  if (!bits.ReadBit() || resolution == 0 || bits.Remaining() == 0) return;
  ticksPerSecond_ = resolution;
  timeBits_ = 1;
  while (timeBits_ < 16 && (1u << timeBits_) < resolution) ++timeBits_;
}

void DisplayOrder::Note(ByteSpan header, ByteSpan packet, int64_t stamp, int64_t decodingStamp) {
  constexpr size_t kStartCode = 3;
  bool first = true;  // The stamps are those of the first picture: a packet may hold a B picture after it.
  for (const ByteSpan bytes : {header, packet}) {
    for (ByteSpan rest = bytes;;) {
      const size_t at = FindStartCode(rest);
      if (at + kStartCode >= rest.size()) break;
      const uint8_t code = rest[at + kStartCode];
      rest = rest.subspan(at + kStartCode + 1);
      if (code >= kObjectLayerFirst && code <= kObjectLayerLast) {
        ReadObjectLayer(rest);
      } else if (code == kGroupOfPlanes) {
        // The time code: hours, minutes, a marker and seconds; the next reference picture counts from it.
        BitReader bits(rest);
        const uint32_t hours = bits.ReadBits(5);
        const uint32_t minutes = bits.ReadBits(6);
        bits.SkipBits(1);
        seconds_ = (hours * 60 + minutes) * 60 + bits.ReadBits(6);
      } else if (code == kPlane && ticksPerSecond_ > 0) {
        NotePlane(rest, std::exchange(first, false) ? std::pair{stamp, decodingStamp}
                                                    : std::pair{AV_NOPTS_VALUE, AV_NOPTS_VALUE});
      }
    }
  }
}

// Clause 6.3.5: a reference picture counts its whole seconds from the reference picture before it, and a B picture
// from that one's. A picture that is not coded holds the place of one that another packet holds.
void DisplayOrder::NotePlane(ByteSpan bytes, std::pair<int64_t, int64_t> stamps) {
  BitReader bits(bytes);
  const bool bidirectional = bits.ReadBits(2) == kBidirectional;
  int64_t elapsed = 0;
  while (bits.ReadBit() && bits.Remaining() > 0) ++elapsed;
  if (!bits.ReadBit()) return;  // marker
  const uint32_t increment = bits.ReadBits(static_cast<uint32_t>(timeBits_));
  if (increment >= ticksPerSecond_ || !bits.ReadBit() || !bits.ReadBit()) return;  // marker, vop_coded
  const auto [stamp, decodingStamp] = stamps;
  if (bidirectional) {
    if (stamp != AV_NOPTS_VALUE) stamped_ = Stamped{(lastSeconds_ + elapsed) * ticksPerSecond_ + increment, stamp};
    return;
  }
  lastSeconds_ = seconds_;
  seconds_ += elapsed;
  const int64_t time = seconds_ * ticksPerSecond_ + increment;
  // The reference picture before starts where the decoder puts it: at the decoding time of this packet.
  if (reference_ && decodingStamp != AV_NOPTS_VALUE) stamped_ = Stamped{*reference_, decodingStamp};
  if (stamp != AV_NOPTS_VALUE) stamped_ = Stamped{time, stamp};
  reference_ = time;
}

std::optional<int64_t> DisplayOrder::LastReferenceStart(AVRational timeBase) const {
  if (!reference_ || !stamped_ || ticksPerSecond_ == 0 || timeBase.num <= 0 || timeBase.den <= 0) return std::nullopt;
  const AVRational clock{1, static_cast<int>(ticksPerSecond_)};
  return stamped_->stamp + av_rescale_q(*reference_ - stamped_->time, clock, timeBase);
}

}  // namespace drevo::mpeg4
