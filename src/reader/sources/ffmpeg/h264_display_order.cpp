#include "reader/sources/ffmpeg/h264_display_order.h"

namespace drevo {

std::optional<int64_t> H264DisplayOrder::Next(ByteSpan packet, int64_t coded) {
  if (!isFollowed_) return std::nullopt;
  std::optional<OrderKey> key;
  const std::vector<ByteSpan> units = splitter_.Split(packet);
  // The fields of a frame in one packet are two pictures; the frame shows from the first.
  parser_.Parse(units, [&](const h264::CodedPicture& picture) {
    const OrderKey order = counter_.Next(picture.sps, picture.Header()).key;
    if (!key) key = order;
    return S_OK;
  });
  if (!key) return std::nullopt;
  if (key->period != 0 && (!anchor_ || anchor_->period != key->period)) {
    anchor_ = Anchor{key->period, key->count, coded};
  }
  if (!anchor_) return std::nullopt;
  const int64_t steps = key->count - anchor_->count;
  if (steps < 0 || steps % 2 != 0) {
    isFollowed_ = false;
    return std::nullopt;
  }
  return anchor_->coded + steps / 2;
}

void H264DisplayOrder::Restart() {
  counter_ = {};
  anchor_.reset();
}

}  // namespace drevo
