/*
 * Fits adapters that give pictures in bursts to a caller that takes one a call. DecodePacket
 * passes data to Feed and empty packets to Drain; the device code answers through Deliver, which
 * queues pictures, and TakePendingFrame hands out the oldest.
 */
#include "decoders/hardware/hardware_decoder.h"

#include "media/ffmpeg/decoded_frame.h"
#include "media/picture/copy_plane.h"
#include "props/props.h"

namespace drevo {
namespace {

bool MayBe8Bit420(int format) {
  // An unknown format passes, since the device may still accept the stream.
  return format == AV_PIX_FMT_NONE || format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

}  // namespace

HRESULT HardwareDecoder::OpenCodec() {
  if (!IsVideo() || !MayBe8Bit420(GetParameters()->format)) return kErrUnsupportedFormat;
  return OpenDevice();
}

void HardwareDecoder::PublishOpen() const { Set(Options(), kAccelerationInfo, AccelerationName()); }

void HardwareDecoder::CloseCodec() {
  Forget();
  CloseDevice();
}

void HardwareDecoder::Flush() {
  // Discard needs an open device, but the queue is cleared in either case.
  if (IsOpen()) Discard();
  Forget();
}

void HardwareDecoder::Forget() {
  ready_.clear();
  lastPts_ = AV_NOPTS_VALUE;
  draining_ = false;
}

HRESULT HardwareDecoder::DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) {
  const bool drains = IsEmpty(*packet);
  HRESULT result = S_OK;
  if (drains) {
    draining_ = true;
    // Pictures still queued go out first, one for each empty packet. If the queue is empty even
    // after Drain, the call reports the end of the stream.
    if (ready_.empty()) result = Drain();
  } else if (!packet->Payload().empty()) {
    // Data after a drain begin a new run, so what is left of the old one is dropped.
    if (draining_ || IsRestart(*packet)) Flush();
    if (packet->Av().pts != AV_NOPTS_VALUE) lastPts_ = packet->Av().pts;
    result = Feed(*packet, lastPts_);
  }
  if (Failed(result)) return result;

  frame = TakePendingFrame();
  if (frame) return S_OK;
  return drains ? kErrEndOfStream : S_FALSE;
}

ComPtr<MFrameFFM> HardwareDecoder::TakePendingFrame() {
  if (ready_.empty()) return nullptr;
  AVFramePtr picture = std::move(ready_.front());
  ready_.pop_front();
  return MFrameFFM::Create(std::move(picture));
}

void HardwareDecoder::Deliver(AVFramePtr picture) {
  const AVCodecParameters& stream = *GetParameters();
  ColourFields colour = NamedColourFields(stream);
  // The stream's colours replace the picture's, except for the chroma location, which the picture
  // keeps.
  colour.chromaLocation = NamedColourFields(*picture).chromaLocation;
  SetColourFields(*picture, colour);
  if (picture->sample_aspect_ratio.num == 0) picture->sample_aspect_ratio = stream.sample_aspect_ratio;
  ready_.push_back(std::move(picture));
}

AVFramePtr CopyNv12Picture(const uint8_t* luma, const uint8_t* chroma, ptrdiff_t pitch, int width, int height) {
  AVFramePtr picture = MakeAVFrame();
  picture->format = AV_PIX_FMT_NV12;
  picture->width = width;
  picture->height = height;
  if (av_frame_get_buffer(picture.get(), 0) < 0) throw std::bad_alloc();
  CopyPlane(luma, pitch, picture->data[0], picture->linesize[0], {width, height});
  // Chroma has half the rows, rounded up, and a pair of bytes for every two pixels: a 5x5 picture
  // has 3 rows of 6 bytes.
  CopyPlane(chroma, pitch, picture->data[1], picture->linesize[1], {FFALIGN(width, 2), (height + 1) / 2});
  return picture;
}

}  // namespace drevo
