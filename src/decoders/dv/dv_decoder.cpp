#include "decoders/dv/dv_decoder.h"

#include "core/platform_service.h"
#include "decoders/dv/picture_description.h"
#include "media/format/pixel_layout.h"

namespace drevo {
namespace {

int64_t StampOf(const MPacket& packet) { return packet.Av().pts != AV_NOPTS_VALUE ? packet.Av().pts : packet.Av().dts; }

void ReleaseHolder(void* holder, uint8_t*) { static_cast<IPlatformFrame*>(holder)->Release(); }

void Shape(AVFrame& picture, const DVFrameLayout& layout, uint8_t* pixels, int32_t pitch) {
  picture.data[0] = pixels;
  picture.extended_data = picture.data;
  picture.linesize[0] = pitch;
  picture.format = AV_PIX_FMT_YUYV422;
  picture.width = layout.width;
  picture.height = layout.height;
}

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
  std::optional<DVFrameLayout> layout = DVFrameLayout::Of(packet->Payload());
  if (layout) {
    lastFrame_ = packet;
  } else if (lastFrame_) {
    layout = DVFrameLayout::Of(lastFrame_->Payload());
  }
  if (!layout) return E_FAIL;

  AVFramePtr picture = MakeAVFrame();
  ComPtr<IPlatformFrame> holder;
  if (const HRESULT result = AllocatePicture(*layout, *picture, holder); Failed(result)) return result;
  const std::span<const uint8_t> bytes = lastFrame_->Payload();
  engine_.DecodeFrame(*layout, bytes, picture->data[0], picture->linesize[0]);
  DescribeFromDvPacks(*picture, bytes, DvReading::kOwnDecoder);

  picture->pts = StampOf(*packet);
  picture->pkt_duration = packet->Av().duration;
  StampPicture(*picture);
  frame = MFrameFFM::Create(std::move(picture));
  frame->SetPictureHolder(std::move(holder));
  return S_OK;
}

std::optional<PictureSpan> MDecoderDV::Foresee(const MPacket& packet) const {
  if (!IsOpen() || IsEmpty(packet) || StampOf(packet) == AV_NOPTS_VALUE) return std::nullopt;
  return SpanOf(StampOf(packet), packet.Av().duration);
}

HRESULT MDecoderDV::AllocatePicture(const DVFrameLayout& layout, AVFrame& picture, ComPtr<IPlatformFrame>& holder) {
  IPlatformService* const service = GetPlatformFactory();
  const int32_t pitch = GetRowBytes(kFourccYUY2, layout.width);
  const auto bytes = static_cast<uint32_t>(pitch * layout.height);
  uint8_t* pixels = nullptr;
  if (!service || Failed(service->CreateFrame(bytes, holder.Put())) || Failed(holder->GetVideo(0, &pixels)) ||
      !pixels) {
    holder.Reset();
    return AllocatePooled(layout, picture);
  }
  // The buffer holds a reference of its own, so the picture stays where the frame goes.
  holder->AddRef();
  picture.buf[0] = av_buffer_create(pixels, bytes, ReleaseHolder, holder.Get(), 0);
  if (!picture.buf[0]) {
    holder->Release();
    holder.Reset();
    return E_OUTOFMEMORY;
  }
  Shape(picture, layout, pixels, pitch);
  return S_OK;
}

HRESULT MDecoderDV::AllocatePooled(const DVFrameLayout& layout, AVFrame& picture) {
  constexpr int kPitchAlignment = 128;
  const int pitch = FFALIGN(2 * layout.width, kPitchAlignment);
  const size_t bytes = static_cast<size_t>(pitch) * layout.height;
  if (!pool_ || bytes != pooledBytes_) pool_.reset(av_buffer_pool_init(pooledBytes_ = bytes, nullptr));
  picture.buf[0] = pool_ ? av_buffer_pool_get(pool_.get()) : nullptr;
  if (!picture.buf[0]) return E_OUTOFMEMORY;
  Shape(picture, layout, picture.buf[0]->data, pitch);
  return S_OK;
}

}  // namespace drevo
