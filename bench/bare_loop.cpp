#include "bare_loop.h"

#include <algorithm>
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
  // A transport stream's clock starts where the multiplexer began it, a second or more past zero.
  const int64_t start = stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;
  const int64_t picture = av_rescale_q(1, av_inv_q(stream_->avg_frame_rate), stream_->time_base);
  const int64_t target = start + index * picture;
  // A file without an index, such as a transport stream, seeks to a packet near the time, not to the key frame before
  // it; where the first key frame after that is past the target, the search starts again twice as far back. Nor does
  // a seek to its start time always land before its first key frame; a seek to its first byte does.
  const auto reaches = [&](int seeked) {
    if (seeked < 0) return false;
    avcodec_flush_buffers(codec_.get());
    awaitingKeyFrame_ = true;
    int64_t first = AV_NOPTS_VALUE;
    while (Decode()) {
      if (first == AV_NOPTS_VALUE) first = decoded_->best_effort_timestamp;
      if (decoded_->best_effort_timestamp >= target) return first <= target;
    }
    return false;
  };
  for (int64_t back = 0;; back = std::max(2 * back, picture)) {
    const int64_t from = std::max(start, target - back);
    if (reaches(av_seek_frame(input_.get(), stream_->index, from, AVSEEK_FLAG_BACKWARD))) break;
    if (from == start) {
      Check(reaches(av_seek_frame(input_.get(), -1, 0, AVSEEK_FLAG_BYTE)) ? 0 : AVERROR_EOF);
      break;
    }
  }
  Convert();
}

bool BareLoop::Decode() {
  int result;
  while ((result = avcodec_receive_frame(codec_.get(), decoded_.get())) == AVERROR(EAGAIN)) {
    const bool ended = av_read_frame(input_.get(), packet_.get()) < 0;
    if (!ended && packet_->stream_index == stream_->index && (packet_->flags & AV_PKT_FLAG_KEY)) {
      awaitingKeyFrame_ = false;
    }
    if (ended || (packet_->stream_index == stream_->index && !awaitingKeyFrame_)) {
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
