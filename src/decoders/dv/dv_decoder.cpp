#include "decoders/dv/dv_decoder.h"

#include "decoders/dv/picture_description.h"

namespace drevo {
namespace {

int64_t StampOf(const MPacket& packet) { return packet.Av().pts != AV_NOPTS_VALUE ? packet.Av().pts : packet.Av().dts; }

}  // namespace

HRESULT MDecoderDV::OpenCodec() {
  return IsVideo() && GetParameters()->codec_id == AV_CODEC_ID_DVVIDEO ? engine_.Init() : kErrUnsupportedFormat;
}

void MDecoderDV::CloseCodec() {
  Flush();
  pool_.reset();
}

HRESULT MDecoderDV::DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) {
  if (IsEmpty(*packet)) return kErrEndOfStream;
  if (IsRestart(*packet)) Flush();
  if (const std::optional<DVFrameLayout> layout = DVFrameLayout::Of(packet->Payload())) {
    if (const HRESULT result = AllocatePicture(*layout); Failed(result)) return result;
    engine_.DecodeFrame(*layout, packet->Payload(), last_->data[0], last_->linesize[0]);
    DescribeFromDvPacks(*last_, packet->Payload(), DvReading::kOwnDecoder);
  }
  if (!last_->buf[0]) return E_FAIL;

  AVFramePtr picture = OwnAllocated(av_frame_clone(last_.get()));
  picture->pts = StampOf(*packet);
  picture->pkt_duration = packet->Av().duration;
  StampPicture(*picture);
  frame = MFrameFFM::Create(std::move(picture));
  return S_OK;
}

std::optional<PictureSpan> MDecoderDV::Foresee(const MPacket& packet) const {
  if (!IsOpen() || IsEmpty(packet) || StampOf(packet) == AV_NOPTS_VALUE) return std::nullopt;
  return SpanOf(StampOf(packet), packet.Av().duration);
}

HRESULT MDecoderDV::AllocatePicture(const DVFrameLayout& layout) {
  constexpr int kPitchAlignment = 128;
  const int pitch = FFALIGN(2 * layout.width, kPitchAlignment);
  const size_t bytes = static_cast<size_t>(pitch) * layout.height;
  if (!pool_ || bytes != pooledBytes_) pool_.reset(av_buffer_pool_init(pooledBytes_ = bytes, nullptr));

  av_frame_unref(last_.get());
  last_->buf[0] = pool_ ? av_buffer_pool_get(pool_.get()) : nullptr;
  if (!last_->buf[0]) return E_OUTOFMEMORY;
  last_->data[0] = last_->buf[0]->data;
  last_->extended_data = last_->data;
  last_->linesize[0] = pitch;
  last_->format = AV_PIX_FMT_YUYV422;
  last_->width = layout.width;
  last_->height = layout.height;
  return S_OK;
}

}  // namespace drevo
