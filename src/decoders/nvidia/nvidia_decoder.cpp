/*
 * Turns packets into the stream form that the NVIDIA parser reads and passes its pictures on with
 * their times. OpenDevice prepares the header and the session; Feed then puts that header before
 * the first packet after each start and sends the rest as they come. `started_` ties the calls
 * together: Drain and Discard clear it, so the next Feed begins a new stream with header and
 * discontinuity flag. Pictures come back through OnPicture while Feed or Drain is still running.
 */
#include "decoders/nvidia/nvidia_decoder.h"

#include "decoders/nvidia/cuvid_session.h"

namespace drevo {
namespace {

// Serves and OpenDevice both ask this function, so a codec added here is at once offered and
// opened.
std::optional<cudaVideoCodec> CuvidCodecOf(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_MPEG1VIDEO: return cudaVideoCodec_MPEG1;
    case AV_CODEC_ID_MPEG2VIDEO: return cudaVideoCodec_MPEG2;
    case AV_CODEC_ID_MPEG4: return cudaVideoCodec_MPEG4;
    case AV_CODEC_ID_VC1: return cudaVideoCodec_VC1;
    case AV_CODEC_ID_H264: return cudaVideoCodec_H264;
    case AV_CODEC_ID_HEVC: return cudaVideoCodec_HEVC;
    case AV_CODEC_ID_VP8: return cudaVideoCodec_VP8;
    case AV_CODEC_ID_VP9: return cudaVideoCodec_VP9;
    default: return std::nullopt;
  }
}

/// What containers keep for VP8 and VP9 is no part of the stream.
ByteSpan StreamHeaderOf(const AVCodecParameters& stream) {
  return stream.codec_id == AV_CODEC_ID_VP8 || stream.codec_id == AV_CODEC_ID_VP9 ? ByteSpan() : ExtradataOf(stream);
}

CUVIDEOFORMAT ExpectedFormat(cudaVideoCodec codec, const MStreamFormat& stream, double frameRate) {
  const AVRational rate = FrameRateToRational(frameRate, /*invert=*/true);
  const int height = std::abs(stream.height);
  // The bit depths stay 0, meaning 8 bits. The shown area is the whole picture until the stream's
  // own sequence says otherwise.
  return {
      .codec = codec,
      .frame_rate = {static_cast<unsigned>(rate.num), static_cast<unsigned>(rate.den)},
      .coded_width = static_cast<unsigned>(stream.width),
      .coded_height = static_cast<unsigned>(height),
      .display_area = {0, 0, stream.width, height},
      .chroma_format = cudaVideoChromaFormat_420,
      .bitrate = static_cast<unsigned>(stream.bitRate),
      .display_aspect_ratio = {stream.aspectX, stream.aspectY},
  };
}

}  // namespace

bool MDecoderNV::Serves(AVCodecID codec) { return CuvidCodecOf(codec).has_value(); }
ComPtr<MDecoderNV> MDecoderNV::Create(XMLNodePtr options) { return MakeCounted<MDecoderNV>(std::move(options)); }
MDecoderNV::MDecoderNV(XMLNodePtr options) : HardwareDecoder(std::move(options)) {}
// Defined here because CuvidSession is incomplete in the header, and `session_` needs the full
// type to destroy it.
MDecoderNV::~MDecoderNV() = default;

HRESULT MDecoderNV::OpenDevice() {
  const AVCodecParameters& stream = *GetParameters();
  const std::optional<cudaVideoCodec> codec = CuvidCodecOf(stream.codec_id);
  if (!codec) return kErrUnsupportedFormat;
  if (Failed(CreatePacketConstructorForFormat(stream, constructor_))) return E_NOINTERFACE;
  if (Failed(constructor_->SetHeader(StreamHeaderOf(stream), header_, /*terminate=*/false))) return E_UNEXPECTED;

  session_ = std::make_unique<CuvidSession>([this](AVFramePtr picture) { OnPicture(std::move(picture)); });
  return session_->Open(ExpectedFormat(*codec, FillStreamFormat(*GetStream(), {}), GetFrameRate()));
}

void MDecoderNV::CloseDevice() {
  session_.reset();
  header_.Reset();
  started_ = false;
}

HRESULT MDecoderNV::Feed(const MPacket& packet, int64_t) {
  payload_.Reset();
  if (!started_) payload_.Write(header_.GetData());
  // A packet that fails here leaves `started_` as it was, so the header is written again with the
  // next one.
  if (const HRESULT result = constructor_->Convert(packet.Payload(), payload_); Failed(result)) return result;

  const AVPacket& stamps = packet.Av();
  // The decoding time stands in for a missing presentation time.
  const Time time = TimestampTo100ns(stamps.pts != AV_NOPTS_VALUE ? stamps.pts : stamps.dts, Timing().timeBase);
  CUVIDSOURCEDATAPACKET source = {
      .payload_size = payload_.GetData().size(), .payload = payload_.GetData().data(), .timestamp = time};
  if (!std::exchange(started_, true)) {
    source.flags |= CUVID_PKT_DISCONTINUITY;
    // Cleared only at a new start, not in Drain, so the pictures that Drain brings out are still
    // judged by the packets they came from.
    timed_ = false;
  }
  if (time != kNoTime) {
    source.flags |= CUVID_PKT_TIMESTAMP;
    timed_ = true;
  }
  return session_->Parse(source);
}

HRESULT MDecoderNV::Drain() {
  // A second call in a row finds `started_` false and does nothing.
  return std::exchange(started_, false) ? session_->Parse({.flags = CUVID_PKT_ENDOFSTREAM}) : S_OK;
}

void MDecoderNV::Discard() {
  if (std::exchange(started_, false)) session_->Discard();
}

void MDecoderNV::OnPicture(AVFramePtr picture) {
  // The time is read before the picture is stamped and written back afterwards. When no packet had
  // a time, the parser's invented one is dropped.
  const Time start = timed_ ? picture->pts : kNoTime;
  StampPicture(*picture);
  picture->pts = WithUserValue(start);
  Deliver(std::move(picture));
}

}  // namespace drevo
