#include "bare_loop.h"

#include <stdexcept>

namespace drevo::bench {
namespace {

int Check(int result) {
  if (result < 0) throw std::runtime_error("the bare loop failed");
  return result;
}

}  // namespace

BareLoop::BareLoop(const std::string& path, Threads threads) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* input = nullptr;
  Check(avformat_open_input(&input, path.c_str(), nullptr, nullptr));
  input_.reset(input);
  Check(avformat_find_stream_info(input, nullptr));

  const AVCodec* decoder = nullptr;
  stream_ = input->streams[Check(av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0))];
  codec_ = MakeCodecContext(decoder);
  Check(avcodec_parameters_to_context(codec_.get(), stream_->codecpar));
  codec_->thread_count = 0;
  if (threads == Threads::kSlices) codec_->thread_type = FF_THREAD_SLICE;
  if (threads == Threads::kFrames) codec_->thread_type = FF_THREAD_FRAME;
  Check(avcodec_open2(codec_.get(), decoder, nullptr));

  packed_->width = codec_->width;
  packed_->height = codec_->height;
  packed_->format = AV_PIX_FMT_UYVY422;
  Check(av_frame_get_buffer(packed_.get(), 0));
  scaler_.reset(sws_getContext(codec_->width, codec_->height, codec_->pix_fmt, codec_->width, codec_->height,
                               AV_PIX_FMT_UYVY422, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
}

bool BareLoop::Next() {
  if (!Decode()) return false;
  Convert();
  return true;
}

void BareLoop::At(int index) {
  const int64_t target = av_rescale_q(index, av_inv_q(stream_->avg_frame_rate), stream_->time_base);
  Check(av_seek_frame(input_.get(), stream_->index, target, AVSEEK_FLAG_BACKWARD));
  avcodec_flush_buffers(codec_.get());
  do {
    Check(Decode() ? 0 : AVERROR_EOF);
  } while (decoded_->best_effort_timestamp < target);
  Convert();
}

bool BareLoop::Decode() {
  int result;
  while ((result = avcodec_receive_frame(codec_.get(), decoded_.get())) == AVERROR(EAGAIN)) {
    const bool ended = av_read_frame(input_.get(), packet_.get()) < 0;
    if (ended || packet_->stream_index == stream_->index) {
      Check(avcodec_send_packet(codec_.get(), ended ? nullptr : packet_.get()));
    }
    av_packet_unref(packet_.get());
  }
  return result == 0;
}

void BareLoop::Convert() {
  Check(sws_scale(scaler_.get(), decoded_->data, decoded_->linesize, 0, decoded_->height, packed_->data,
                  packed_->linesize));
}

}  // namespace drevo::bench
