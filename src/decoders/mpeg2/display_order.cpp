#include "decoders/mpeg2/display_order.h"

#include "media/ffmpeg/api.h"

namespace drevo::mpeg2 {

void DisplayOrder::Note(ByteSpan packet, int64_t stamp, int64_t decodingStamp, int64_t duration) {
  const std::optional<PictureOrder> picture = FindPictureOrder(packet);
  if (!picture || duration <= 0) return;
  if (picture->beginsGroup) ++group_;
  const Placed placed = {group_, picture->temporalReference};
  if (picture->type == kBidirectional) {
    if (stamp != AV_NOPTS_VALUE) stamped_ = Stamped{placed, stamp, duration};
    return;
  }
  if (reference_ && decodingStamp != AV_NOPTS_VALUE) stamped_ = Stamped{*reference_, decodingStamp, duration};
  if (stamp != AV_NOPTS_VALUE) stamped_ = Stamped{placed, stamp, duration};
  reference_ = placed;
}

std::optional<int64_t> DisplayOrder::LastReferenceStart() const {
  // Temporal references count from 0 in each group, in 10 bits; without group headers they count on and wrap.
  constexpr int kCycle = 1024;
  if (!reference_ || !stamped_ || stamped_->group != reference_->group) return std::nullopt;
  int shift = (reference_->temporalReference - stamped_->temporalReference + kCycle) % kCycle;
  if (shift >= kCycle / 2) shift -= kCycle;
  return stamped_->stamp + shift * stamped_->duration;
}

}  // namespace drevo::mpeg2
