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

std::optional<int64_t> Mpeg2DisplayOrder::Next(ByteSpan packet, int64_t coded) {
  const std::optional<mpeg2::PictureOrder> order = mpeg2::FindPictureOrder(packet);
  if (!order) return std::nullopt;
  if (order->beginsGroup) groupStart_ = coded;
  if (!groupStart_) return std::nullopt;
  return *groupStart_ + mpeg2::PicturesBetween(0, order->temporalReference);
}

namespace {

bool IsMpeg2(AVCodecID codec) { return codec == AV_CODEC_ID_MPEG2VIDEO || codec == AV_CODEC_ID_MPEG1VIDEO; }

}  // namespace

void CodingOrderStamps::Mend(const ContainerFacts& container, const AVCodecParameters& codec, AVPacket& packet,
                             bool isFirst) {
  const bool isH264 = codec.codec_id == AV_CODEC_ID_H264;
  if (codec.codec_type != AVMEDIA_TYPE_VIDEO || !(isH264 || IsMpeg2(codec.codec_id)) || codec.video_delay == 0) return;
  // The first of reordered pictures is always decoded before it shows, so an index that tells the order of showing
  // stamps it with an earlier decoding time; FFmpeg gives MPEG-2 that it counts no showing time for it.
  if (!stampsCodingOrder_) {
    stampsCodingOrder_ =
        container.Is(Container::kMxf) && (packet.pts == packet.dts || (!isH264 && packet.pts == AV_NOPTS_VALUE));
  }
  if (!*stampsCodingOrder_) return;
  if (isFirst) {
    Restart();
    codedCount_ = 0;
  } else if (codedCount_) {
    ++*codedCount_;
  }
  // FFmpeg's count starts again where a seek lands.
  const std::optional<int64_t> coded = packet.dts != AV_NOPTS_VALUE ? std::optional(packet.dts) : codedCount_;
  if (!coded) return;
  if (*coded != lastCodedCount_ + 1 && !isFirst) Restart();
  lastCodedCount_ = *coded;
  const std::optional<int64_t> shown = packet.data ? Shown(codec.codec_id, packet, *coded) : std::nullopt;
  packet.pts = shown ? *shown : AV_NOPTS_VALUE;
  packet.dts = av_sat_sub64(*coded, codec.video_delay);
}

std::optional<int64_t> CodingOrderStamps::Shown(AVCodecID codec, const AVPacket& packet, int64_t coded) {
  const ByteSpan bytes(packet.data, static_cast<size_t>(packet.size));
  return codec == AV_CODEC_ID_H264 ? h264Order_.Next(bytes, coded) : mpeg2Order_.Next(bytes, coded);
}

void CodingOrderStamps::Restart() {
  h264Order_.Restart();
  mpeg2Order_.Restart();
}

}  // namespace drevo
