#include "decoders/mpeg2/display_order.h"

#include "media/ffmpeg/api.h"

namespace drevo::mpeg2 {

void DisplayOrder::Note(ByteSpan packet, int64_t stamp, int64_t decodingStamp) {
  const std::optional<PictureOrder> picture = FindPictureOrder(packet);
  if (!picture) return;
  if (picture->beginsGroup) ++group_;
  const Placed placed = {group_, picture->temporalReference};
  if (picture->type == kBidirectional) {
    if (stamp != AV_NOPTS_VALUE) stamped_ = Stamped{placed, stamp};
    return;
  }
  if (reference_ && decodingStamp != AV_NOPTS_VALUE) stamped_ = Stamped{*reference_, decodingStamp};
  if (stamp != AV_NOPTS_VALUE) stamped_ = Stamped{placed, stamp};
  reference_ = placed;
}

std::optional<DisplayOrder::Place> DisplayOrder::LastReferencePlace() const {
  if (!reference_ || !stamped_ || stamped_->group != reference_->group) return std::nullopt;
  const int shift = PicturesBetween(stamped_->temporalReference, reference_->temporalReference);
  return Place{stamped_->stamp, shift};
}

}  // namespace drevo::mpeg2
