// Decoding and the output conversion, at 1080 lines, against FFmpeg's decoder and scaler used directly.
#include "compare.h"
#include "decoders/decoder_choice.h"
#include "decoders/dv/dv_engine.h"
#include "decoders/output/picture_converter.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/demuxed.h"

namespace drevo::bench {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Packed 4:2:2 takes two bytes a pixel: 3,840 a row and 4,147,200 a picture.
constexpr int kRowBytes = 2 * kWidth;

/// Output pictures used in turn, as a frame cache does, so that none is still in the processor's cache.
class OutputRing {
 public:
  OutputRing() {
    // Zeroing writes to the whole buffer, so its pages are in place before a turn is timed.
    for (AVBufferPtr& buffer : buffers_) buffer = OwnAllocated(av_buffer_allocz(kRowBytes * kHeight));
  }
  // Calls 0 to 11 give buffers 0 to 11, and call 12 gives buffer 0 again, after some 45 MB of
  // other pictures.
  uint8_t* Next() { return buffers_[next_++ % std::size(buffers_)]->data; }

 private:
  AVBufferPtr buffers_[12];
  size_t next_ = 0;
};

// The converter is kept between pictures, as BarePacker keeps its scaler, so that neither side is
// built anew in each turn.
class Packer {
 public:
  void Pack(const AVFrame& picture) { converter_.Convert(picture, {.labelBt709 = true}, out_.Next(), kRowBytes); }

 private:
  PictureConverter converter_;
  OutputRing out_;
};

class BarePacker {
 public:
  void Pack(const AVFrame& picture) {
    // The pixel format is known only once a picture arrives. The scaler is then kept, so later
    // pictures must have the same format, and all must be 1920 by 1080.
    if (!scaler_) {
      scaler_.reset(sws_getContext(kWidth, kHeight, static_cast<AVPixelFormat>(picture.format), kWidth, kHeight,
                                   AV_PIX_FMT_UYVY422, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    }
    // Packed output has one plane; the other three pointers and steps stay zero.
    uint8_t* const planes[4] = {out_.Next()};
    const int steps[4] = {kRowBytes};
    sws_scale(scaler_.get(), picture.data, picture.linesize, 0, kHeight, planes, steps);
  }

 private:
  SwsContextPtr scaler_;
  OutputRing out_;
};

void OutputPicture(benchmark::State& state, AVPixelFormat format, uint32_t colours, int32_t scan) {
  InitMediaLibrariesOnce();
  const ComPtr<MFrameFFM> frame = MFrameFFM::Create();
  frame->AllocPicture({.fourcc = colours, .width = kWidth, .height = kHeight, .scan = scan}, format);
  // Both sides read this memory, so it is written before the first turn. An 8-bit sample becomes 1
  // and a 10-bit one 0x0101, or 257, within its range of 1,023.
  std::fill_n(frame->Av().buf[0]->data, frame->Av().buf[0]->size, 1);
  Packer ours;
  BarePacker bare;
  Compare(
      state, [&] { ours.Pack(frame->Av()); }, [&] { bare.Pack(frame->Av()); });
}
// BarePacker looks at the pixel format and the planes alone, so the colours and the scan can
// change the time of our side only: the baseline does the same work for 420 and 420_interlaced.
BENCHMARK_CAPTURE(OutputPicture, 420, AV_PIX_FMT_YUV420P, kFourccHDYC, kScanProgressive);
BENCHMARK_CAPTURE(OutputPicture, 420_interlaced, AV_PIX_FMT_YUV420P, kFourccHDYC, kScanTopFirst);
BENCHMARK_CAPTURE(OutputPicture, 422_bt601, AV_PIX_FMT_YUV422P, kFourccYUY2, kScanTopFirst);
BENCHMARK_CAPTURE(OutputPicture, 422_bt709, AV_PIX_FMT_YUV422P, kFourccHDYC, kScanTopFirst);
BENCHMARK_CAPTURE(OutputPicture, 422_10bit, AV_PIX_FMT_YUV422P10LE, kFourccHDYC, kScanTopFirst);
BENCHMARK_CAPTURE(OutputPicture, 420_10bit, AV_PIX_FMT_YUV420P10LE, kFourccHDYC, kScanProgressive);
BENCHMARK_CAPTURE(OutputPicture, nv12, AV_PIX_FMT_NV12, kFourccHDYC, kScanProgressive);

void DecodeAndPack(benchmark::State& state, const char* options) {
  // Making and demuxing the clip stays outside the timing; both sides then decode the same packets
  // from memory.
  const test::DemuxedStream stream =
      test::Demux(test::MakeClip({.options = options, .frames = 50, .width = kWidth, .height = kHeight}));
  const AVCodecParameters& parameters = *stream.Stream().codecpar;
  const auto open = [&](MDecoderBase& decoder) { return decoder.Open(stream.source, stream.index); };
  const ComPtr<MDecoderBase> decoder = ChooseDecoder(parameters.codec_id, nullptr, open).decoder;
  Packer packer;
  // Empty packets after the last real one draw out the pictures that the decoder still holds, so
  // that a turn covers the whole clip.
  const auto ours = [&] {
    ComPtr<MFrameFFM> frame;
    for (const ComPtr<MPacket>& packet : stream.packets) {
      // A packet may be taken in without giving a picture, as when B-pictures delay the output;
      // S_OK alone counts as one to pack.
      if (decoder->Decode(packet, frame) == S_OK) packer.Pack(frame->Av());
    }
    while (decoder->Decode(MPacket::Create(), frame) == S_OK) packer.Pack(frame->Av());
  };

  const AVCodecContextPtr context = MakeCodecContext(avcodec_find_decoder(parameters.codec_id));
  avcodec_parameters_to_context(context.get(), &parameters);
  context->thread_count = 0;
  avcodec_open2(context.get(), nullptr, nullptr);
  const AVFramePtr picture = MakeAVFrame();
  BarePacker barePacker;
  // Takes out all pictures that are ready after each packet, so that the decoder has room for the
  // next. A null packet asks for those still held.
  const auto feed = [&](const AVPacket* packet) {
    avcodec_send_packet(context.get(), packet);
    while (avcodec_receive_frame(context.get(), picture.get()) >= 0) barePacker.Pack(*picture);
  };
  Compare(state, ours, [&] {
    // The turn before ended by draining, after which the decoder refuses packets until it is
    // flushed.
    avcodec_flush_buffers(context.get());
    for (const ComPtr<MPacket>& packet : stream.packets) feed(&packet->Av());
    feed(nullptr);
  });
}
// The rounds are fixed at 15, so the median is the eighth time in order. A time covers all 50
// pictures: 500 ms is 10 ms a picture.
BENCHMARK_CAPTURE(DecodeAndPack, h264, "-c:v libx264 -preset veryfast -b:v 15M")->Iterations(15);
BENCHMARK_CAPTURE(DecodeAndPack, mpeg2_422, "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -bf 2")->Iterations(15);
BENCHMARK_CAPTURE(DecodeAndPack, prores, "-c:v prores -pix_fmt yuv422p10le")->Iterations(15);
BENCHMARK_CAPTURE(DecodeAndPack, dnxhd, "-c:v dnxhd -pix_fmt yuv422p -b:v 120M")->Iterations(15);
BENCHMARK_CAPTURE(DecodeAndPack, mjpeg, "-c:v mjpeg -pix_fmt yuvj422p -q:v 3")->Iterations(15);

/// Our DV decoder writes packed 4:2:2 itself; FFmpeg's decodes to planes, which its scaler packs. "threads" 0 gives
/// both their default threads.
void DecodeDv(benchmark::State& state, int width, int height, const char* pixelFormat) {
  const int threads = static_cast<int>(state.range(0));
  // Noise that changes with each picture gives the DV blocks more coefficients to decode than a
  // smooth test picture would.
  const std::string source = test::NumberedVideoSource(width, height, "25") + ",noise=alls=6:allf=t";
  // The height in the name keeps the two clips apart: noisy_576.dv and noisy_1080.dv.
  const test::DemuxedStream stream = test::Demux(test::MakeWithFfmpeg(
      "noisy_" + std::to_string(height) + ".dv",
      "-f lavfi -i " + test::Quote(source) + " -frames:v 50 -pix_fmt " + pixelFormat + " -c:v dvvideo -flags +ildct"));
  // Both sides write to this one buffer, 829,440 bytes at 720 by 576.
  const AVBufferPtr packed = OwnAllocated(av_buffer_alloc(2 * width * height));

  CDVDecoderKV engine(threads);
  engine.Init();
  const auto ours = [&] {
    for (const ComPtr<MPacket>& packet : stream.packets) {
      // The layout is read anew from each packet, within the timing; a packet without one is
      // passed over.
      const std::optional<DVFrameLayout> layout = DVFrameLayout::Of(packet->Payload());
      if (layout) engine.DecodeFrame(*layout, packet->Payload(), packed->data, 2 * width);
    }
  };

  const AVCodecParameters& parameters = *stream.Stream().codecpar;
  const AVCodecContextPtr context = MakeCodecContext(avcodec_find_decoder(parameters.codec_id));
  avcodec_parameters_to_context(context.get(), &parameters);
  context->thread_count = threads;
  avcodec_open2(context.get(), nullptr, nullptr);
  const AVFramePtr picture = MakeAVFrame();
  const SwsContextPtr scaler(sws_getContext(width, height, static_cast<AVPixelFormat>(parameters.format), width, height,
                                            AV_PIX_FMT_YUYV422, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
  uint8_t* const planes[4] = {packed->data};
  const int steps[4] = {2 * width};
  const auto feed = [&](const AVPacket* packet) {
    avcodec_send_packet(context.get(), packet);
    while (avcodec_receive_frame(context.get(), picture.get()) >= 0) {
      sws_scale(scaler.get(), picture->data, picture->linesize, 0, height, planes, steps);
    }
  };
  Compare(state, ours, [&] {
    avcodec_flush_buffers(context.get());
    for (const ComPtr<MPacket>& packet : stream.packets) feed(&packet->Av());
    feed(nullptr);
  });
}
// Each clip runs twice, with default threads and with one, where the gain from threading drops out
// of the ratio.
BENCHMARK_CAPTURE(DecodeDv, 25, 720, 576, "yuv420p")->ArgName("threads")->Arg(0)->Arg(1)->Iterations(15);
BENCHMARK_CAPTURE(DecodeDv, 100, 1440, 1080, "yuv422p")->ArgName("threads")->Arg(0)->Arg(1)->Iterations(15);

}  // namespace
}  // namespace drevo::bench
