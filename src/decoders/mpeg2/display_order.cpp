/*
 * Ties each picture packet's place in its group to the latest known start, so that a reference
 * picture let out without a stamp can be placed. Note keeps that state packet by packet, in
 * decoding order; HeldReferenceStart then compares the resulting place with the stamp the decoder
 * gave.
 */
#include "decoders/mpeg2/display_order.h"

#include <algorithm>
#include <utility>

#include "media/ffmpeg/api.h"

namespace drevo::mpeg2 {

std::optional<PictureOrder> DisplayOrder::Note(ByteSpan packet, int64_t stamp, int64_t decodingStamp) {
  const std::optional<PictureOrder> picture = FindPictureOrder(packet);
  if (!picture) return picture;
  // Must run before the group counters and reference_ change, since it describes the earlier
  // reference picture.
  if (picture->type != kBidirectional) held_ = LastReferencePlace();
  if (picture->beginsGroup) {
    ++group_;
    shownInGroupBefore_ = std::exchange(shownInGroup_, 0);
  }
  shownInGroup_ = std::max(shownInGroup_, picture->temporalReference + 1);
  const Placed placed = {group_, picture->temporalReference};
  if (picture->type == kBidirectional) {
    if (stamp != AV_NOPTS_VALUE) stamped_ = Stamped{placed, stamp};
    return picture;
  }
  // This packet's decoding stamp starts the earlier reference picture; the picture's own stamp, if
  // there is one, then replaces it as the newer anchor.
  if (reference_ && decodingStamp != AV_NOPTS_VALUE) stamped_ = Stamped{*reference_, decodingStamp};
  if (stamp != AV_NOPTS_VALUE) stamped_ = Stamped{placed, stamp};
  reference_ = placed;
  return picture;
}

std::optional<DisplayOrder::Place> DisplayOrder::LastReferencePlace() const {
  if (!reference_ || !stamped_) return std::nullopt;
  if (stamped_->group == reference_->group) {
    return Place{stamped_->stamp, PicturesBetween(stamped_->temporalReference, reference_->temporalReference)};
  }
  // The group before this one ends the pictures after its stamped one that its temporal references count.
  if (stamped_->group + 1 == reference_->group && reference_->group == group_ &&
      stamped_->temporalReference < shownInGroupBefore_) {
    // With 12 pictures shown before, a stamped reference 9 and a new reference 2, this gives 12 -
    // 9 + 2 = 5.
    return Place{stamped_->stamp, shownInGroupBefore_ - stamped_->temporalReference + reference_->temporalReference};
  }
  return std::nullopt;
}

std::optional<int64_t> HeldReferenceStart(int64_t letOut, std::optional<DisplayOrder::Place> held,
                                          int64_t frameDuration) {
  if (!held || frameDuration <= 0) return std::nullopt;
  const int64_t placed = held->stamp + held->pictures * frameDuration;
  // At a duration of 3600, a lag of 5400 still keeps the stamp and 5401 gives the group's place.
  return letOut > placed + frameDuration * 3 / 2 ? std::optional(placed) : std::nullopt;
}

}  // namespace drevo::mpeg2
