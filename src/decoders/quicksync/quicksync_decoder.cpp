#include "decoders/quicksync/quicksync_decoder.h"

namespace drevo {
namespace {

int64_t ToSdkTime(int64_t stamp, AVRational timeBase) {
  return stamp == AV_NOPTS_VALUE ? int64_t{MFX_TIMESTAMP_UNKNOWN} : av_rescale_q(stamp, timeBase, kSdkTimeBase);
}

}  // namespace

mfxU32 CodecIdToMfxCodec(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_MPEG2VIDEO: return MFX_CODEC_MPEG2;
    case AV_CODEC_ID_H264: return MFX_CODEC_AVC;
    case AV_CODEC_ID_VC1:
    case AV_CODEC_ID_WMV3: return MFX_CODEC_VC1;
    case AV_CODEC_ID_HEVC: return MFX_CODEC_HEVC;
    default: return 0;
  }
}

ComPtr<MDecoderQS> MDecoderQS::Create(XMLNodePtr options, QuickSyncMode mode) {
  return MakeCounted<MDecoderQS>(std::move(options), mode);
}

HRESULT MDecoderQS::OpenDevice() {
  const AVCodecParameters& stream = *GetParameters();
  const mfxU32 codec = CodecIdToMfxCodec(stream.codec_id);
  if (codec == 0) return kErrUnsupportedFormat;

  session_.emplace([this](AVFramePtr picture) { OnPicture(std::move(picture)); });
  if (const HRESULT result = session_->Connect(wantedMode_); Failed(result)) return result;

  if (ExtradataOf(stream).empty()) return E_INVALIDARG;
  if (const HRESULT result = CreatePacketConstructorForFormat(stream, constructor_); Failed(result)) return result;
  if (const HRESULT result = RestartBitstream(); Failed(result)) return result;
  return session_->InitDecoder(codec, bitstream_, FrameRateToRational(GetFrameRate(), /*invert=*/true));
}

std::string_view MDecoderQS::AccelerationName() const {
  switch (session_->Mode()) {
    case QuickSyncMode::kSystemMemory: return "QuickSync(HW, system memory)";
    case QuickSyncMode::kVideoMemory: return "QuickSync(HW, video memory)";
    case QuickSyncMode::kSoftware: return "QuickSync(SW)";
  }
  return "QuickSync(Unknown)";
}

HRESULT MDecoderQS::RestartBitstream() {
  bitstream_.Reset();
  return constructor_->SetHeader(ExtradataOf(*GetParameters()), bitstream_, /*terminate=*/true);
}

HRESULT MDecoderQS::Feed(const MPacket& packet, int64_t pts) {
  if (const HRESULT result = constructor_->Convert(packet.Payload(), bitstream_); Failed(result)) return result;

  const AVRational timeBase = Timing().timeBase;
  const int64_t dts = packet.Av().dts;
  bitstream_.Record().TimeStamp = ToSdkTime(pts != AV_NOPTS_VALUE ? pts : dts, timeBase);
  bitstream_.Record().DecodeTimeStamp = ToSdkTime(dts, timeBase);

  const HRESULT result = session_->Decode(bitstream_);
  if (Failed(result)) bitstream_.Reset();  // Or what the SDK has refused would come before every later packet.
  return result;
}

void MDecoderQS::Discard() {
  session_->Discard();
  RestartBitstream();
}

void MDecoderQS::OnPicture(AVFramePtr picture) {
  picture->pts = WithUserValue(picture->pts);
  if (picture->pkt_duration <= 0) picture->pkt_duration = FrameRateToDuration(GetFrameRate(), 0);
  Deliver(std::move(picture));
}

}  // namespace drevo
