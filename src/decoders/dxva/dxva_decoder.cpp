/*
 * Opening makes an H.264 decoder that reports its pictures through a callback, and packets fed in
 * go straight to it. The callback wraps the surface of a decoded picture in an AVFrame, copies
 * times and field order, and delivers it.
 */
#include "decoders/dxva/dxva_decoder.h"

#include "decoders/dxva/h264_decoder.h"
#include "decoders/dxva/surface_frame.h"
#include "decoders/dxva/va_device.h"

namespace drevo {

HRESULT MDecoderDXVA::OpenDevice() {
  if (GetParameters()->codec_id != AV_CODEC_ID_H264) return kErrUnsupportedFormat;
  // The callback holds a bare `this`; the decoder belongs to this object, so it is not to be
  // called after its owner is gone.
  decoder_ = std::make_unique<CDXVA2H264Decoder>(
      CreateVaDevice(), [this](DecodedPicture decoded) { return OnPicture(std::move(decoded)); });
  return decoder_->OpenStream(*GetParameters(), Timing().averageRate);
}

HRESULT MDecoderDXVA::Feed(const MPacket& packet, int64_t pts) {
  return decoder_->DecodePacket(packet.Payload(), {pts, packet.Av().duration});
}

HRESULT MDecoderDXVA::OnPicture(DecodedPicture decoded) {
  constexpr int kFieldsPerFrame = 2;
  AVFramePtr picture = MakeAVFrame();
  if (const HRESULT result = AttachSurface(*picture, std::move(decoded.surface), decoded.size); Failed(result)) {
    return result;
  }
  // Bottom field first gives 1 here and 0 for `top_field_first`; progressive gives 0 for both.
  picture->interlaced_frame = decoded.fieldOrder != FieldOrder::kProgressive;
  picture->top_field_first = decoded.fieldOrder == FieldOrder::kTopFirst;
  picture->pts = decoded.times.pts;
  picture->pkt_duration = decoded.times.duration;
  StampPicture(*picture, kFieldsPerFrame);
  Deliver(std::move(picture));
  return S_OK;
}

}  // namespace drevo
