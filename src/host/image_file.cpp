/*
 * Opens a file with FFmpeg, picks its best video stream, decodes packets until one picture comes
 * out and converts that picture into the frame's own memory. LoadImageFile runs the steps in order
 * and passes the stream along with the picture, because StorePicture guesses the display aspect
 * from both. Failures before a picture exists become kErrCannotOpen; later ones keep their own
 * codes.
 */
#include "host/image_file.h"

#include "media/ffmpeg/open_input.h"
#include "media/ffmpeg/startup.h"
#include "media/format/video_format.h"
#include "primitives/image/pixel/premultiply.h"

namespace drevo {
namespace {

constexpr int64_t kTimeoutMs = 10'000;

AVCodecContextPtr OpenDecoder(const AVStream& stream) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContextPtr decoder = MakeCodecContext(codec);
  if (avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) return nullptr;
  // The lock is needed for avcodec_open2 alone; finding the codec and copying its parameters come
  // before it.
  const std::scoped_lock lock(CodecLock());
  return avcodec_open2(decoder.get(), codec, nullptr) >= 0 ? std::move(decoder) : nullptr;
}

AVFramePtr DecodeFirstPicture(AVFormatContextFFM& input, const AVStream& stream) {
  const AVCodecContextPtr decoder = OpenDecoder(stream);
  if (!decoder) return nullptr;

  const AVPacketPtr packet = MakeAVPacket();
  AVFramePtr picture = MakeAVFrame();
  // The unref sits in the loop header so that it also runs after `continue`, when a packet of
  // another stream is skipped.
  for (bool ended = false; !ended; av_packet_unref(packet.get())) {
    ended = input.ReadFrame(*packet, kTimeoutMs) < 0;
    if (!ended && packet->stream_index != stream.index) continue;
    // At the end of input a null packet makes the decoder give up a picture it has held back, as
    // one with frame delay does in a file of a single picture.
    if (avcodec_send_packet(decoder.get(), ended ? nullptr : packet.get()) < 0) break;
    if (avcodec_receive_frame(decoder.get(), picture.get()) >= 0) return picture;
  }
  return nullptr;
}

HRESULT StorePicture(const AVFrame& picture, const AVStream& stream, FrameContents& contents) {
  const auto pixelFormat = static_cast<AVPixelFormat>(picture.format);
  const SwsContextPtr scaler(sws_getContext(picture.width, picture.height, pixelFormat, picture.width, picture.height,
                                            AV_PIX_FMT_BGRA, SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND,
                                            nullptr, nullptr, nullptr));
  if (!scaler) return kErrUnsupportedFormat;

  const bool hasAlpha = av_pix_fmt_desc_get(pixelFormat)->flags & AV_PIX_FMT_FLAG_ALPHA;
  // A negative height marks rows stored from the top down, the order in which the scaler writes
  // them: 480 rows become -480.
  VideoFormatDesc video{
      .fourcc = hasAlpha ? kFourccARGB32 : kFourccRGB32,
      .width = picture.width,
      .height = -picture.height,
      .rowBytes = GetRowBytes(kFourccRGB32, picture.width),
      .scan = kScanProgressive,
  };
  GuessDisplayAspect(video, &stream, &picture);

  uint8_t* const planes[4] = {contents.AllocatePicture(video)};
  const int steps[4] = {video.rowBytes};
  if (sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, planes, steps) < 0) return E_FAIL;
  // Comes last because the scaler has to work on colour that is not yet multiplied by alpha.
  if (hasAlpha) PremultiplyImageAlpha_8u_AC4(planes[0], video.rowBytes, {picture.width, picture.height});
  return S_OK;
}

}  // namespace

HRESULT LoadImageFile(std::u16string_view path, FrameContents& contents) {
  InitMediaLibrariesOnce();
  const ComPtr<AVFormatContextFFM> input = AVFormatContextFFM::Create();
  if (OpenInputWithTimeout(*input, path, nullptr, {}, kTimeoutMs) < 0) return kErrCannotOpen;
  // The result is ignored, since the steps below decide whether there is a stream that can be
  // decoded.
  input->FindStreamInfoWithTimeout(nullptr, kTimeoutMs);

  const AVStream* stream = input->Stream(av_find_best_stream(input->Get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0));
  const AVFramePtr picture = stream ? DecodeFirstPicture(*input, *stream) : nullptr;
  return picture ? StorePicture(*picture, *stream, contents) : kErrCannotOpen;
}

}  // namespace drevo
