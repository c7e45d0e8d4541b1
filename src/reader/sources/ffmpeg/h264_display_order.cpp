#include "reader/sources/ffmpeg/h264_display_order.h"

#include "media/ffmpeg/container.h"
#include "reader/sources/ffmpeg/input_formats.h"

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

void CodingOrderStamps::Mend(const ContainerFacts& container, const AVCodecParameters& codec, AVPacket& packet,
                             bool isFirst) {
  if (codec.codec_type != AVMEDIA_TYPE_VIDEO || codec.codec_id != AV_CODEC_ID_H264 || codec.video_delay == 0) return;
  // The first of reordered pictures is always decoded before it shows.
  if (!stampsCodingOrder_) stampsCodingOrder_ = container.Is(Container::kMxf) && packet.pts == packet.dts;
  if (!*stampsCodingOrder_) return;
  if (isFirst) {
    displayOrder_.Restart();
    codedCount_ = 0;
  } else if (codedCount_) {
    ++*codedCount_;
  }
  // FFmpeg's count starts again where a seek lands.
  const std::optional<int64_t> coded = packet.dts != AV_NOPTS_VALUE ? std::optional(packet.dts) : codedCount_;
  if (!coded) return;
  if (*coded != lastCodedCount_ + 1 && !isFirst) displayOrder_.Restart();
  lastCodedCount_ = *coded;
  const std::optional<int64_t> shown =
      packet.data ? displayOrder_.Next({packet.data, static_cast<size_t>(packet.size)}, *coded) : std::nullopt;
  packet.pts = shown ? *shown : AV_NOPTS_VALUE;
  packet.dts = av_sat_sub64(*coded, codec.video_delay);
}

}  // namespace drevo
