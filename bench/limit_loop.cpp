/*
 * Loads a clip's video packets into memory once, then decodes single pictures from them by index.
 * The constructor completes the packets' stamps and sorts a copy of them, which turns an index
 * into a presentation time. At looks that time up, walks back to a key frame, sends packets until
 * the picture with exactly that stamp comes out, and converts it.
 */
#include "limit_loop.h"

#include <algorithm>
#include <stdexcept>

namespace drevo::bench {
namespace {

int Check(int result) {
  if (result < 0) throw std::runtime_error("the limit loop failed");
  return result;
}

}  // namespace

LimitLoop::LimitLoop(const std::string& path, Threads threads) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* opened = nullptr;
  Check(avformat_open_input(&opened, path.c_str(), nullptr, nullptr));
  // The input closes when the constructor ends. The packets and codec_ keep their own data, but
  // `stream` must not be used after that.
  AVFormatContextPtr input(opened, {.opened = true});
  Check(avformat_find_stream_info(opened, nullptr));

  const AVCodec* decoder = nullptr;
  const AVStream& stream =
      *opened->streams[Check(av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0))];
  for (AVPacketPtr packet = MakeAVPacket(); av_read_frame(opened, packet.get()) >= 0; packet = MakeAVPacket()) {
    if (packet->stream_index == stream.index) packets_.push_back(std::move(packet));
  }
  // Must come before the stamps are copied, since it may fill some in and drop packets at the end.
  // Packets stamped 0, 3, 1, 2 then sort to 0, 1, 2, 3, so index 1 finds the third packet.
  StampFromDecoding(decoder, stream);
  for (const AVPacketPtr& packet : packets_) starts_.push_back(packet->pts);
  std::ranges::sort(starts_);

  codec_ = MakeCodecContext(decoder);
  Check(avcodec_parameters_to_context(codec_.get(), stream.codecpar));
  codec_->thread_count = 0;
  codec_->thread_type = threads == Threads::kSlices ? FF_THREAD_SLICE : FF_THREAD_FRAME;
  codec_->pkt_timebase = stream.time_base;
  Check(avcodec_open2(codec_.get(), decoder, nullptr));

  packed_->width = codec_->width;
  packed_->height = codec_->height;
  packed_->format = AV_PIX_FMT_UYVY422;
  Check(av_frame_get_buffer(packed_.get(), 0));
}

// A program stream leaves out the stamps of pictures that do not show as they are decoded; one decoding of the whole
// clip, before anything is timed, tells when each shows.
void LimitLoop::StampFromDecoding(const AVCodec* decoder, const AVStream& stream) {
  if (std::ranges::all_of(packets_, [](const AVPacketPtr& packet) { return packet->pts != AV_NOPTS_VALUE; })) return;
  const AVCodecContextPtr context = MakeCodecContext(decoder);
  Check(avcodec_parameters_to_context(context.get(), stream.codecpar));
  // With one thread, a packet is decoded before the next index is set, so a picture carries its
  // own packet's index: of I, P, B, the P comes out last, still with index 1.
  context->thread_count = 1;
  Check(avcodec_open2(context.get(), decoder, nullptr));
  const AVFramePtr picture = MakeAVFrame();
  const auto receive = [&] {
    while (avcodec_receive_frame(context.get(), picture.get()) == 0) {
      packets_.at(static_cast<size_t>(picture->reordered_opaque))->pts = picture->best_effort_timestamp;
    }
  };
  for (size_t i = 0; i < packets_.size(); ++i) {
    context->reordered_opaque = static_cast<int64_t>(i);
    Check(avcodec_send_packet(context.get(), packets_[i].get()));
    receive();
  }
  Check(avcodec_send_packet(context.get(), nullptr));
  receive();
  // A file cut short may end in a picture that it holds only part of, or in pictures whose anchor it lost.
  while (!packets_.empty() && packets_.back()->pts == AV_NOPTS_VALUE) packets_.pop_back();
  // AV_NOPTS_VALUE is the lowest int64_t, so a packet left with it would sort first and shift the
  // index of the others.
  if (std::ranges::any_of(packets_, [](const AVPacketPtr& packet) { return packet->pts == AV_NOPTS_VALUE; }))
    throw std::runtime_error("the limit loop cannot place every picture");
}

void LimitLoop::At(int index) {
  const int64_t target = starts_.at(index);
  // Pictures that follow a key frame in decoding order may show before it. For target 11, a key
  // frame at 12 is passed over for an earlier one.
  const auto isStart = [&](const AVPacketPtr& packet) {
    return (packet->flags & AV_PKT_FLAG_KEY) && packet->pts <= target;
  };
  const auto key = std::ranges::find_if(packets_.rbegin(), packets_.rend(), isStart);
  if (key == packets_.rend()) throw std::runtime_error("the limit loop found no key frame");

  // Drops what the last call left in the decoder, and lets it take packets again if that call
  // drained it.
  avcodec_flush_buffers(codec_.get());
  bool found = false;
  // A reverse iterator's base is one past its element, hence the step back to the key frame
  // itself.
  for (auto packet = key.base() - 1; !found && packet != packets_.end(); ++packet) {
    // Set before each send. For target 4 in the order 0, 3, 1, 2, 6, 4, the B-pictures 1 and 2 are
    // skipped, while 6 is decoded because 4 may refer to it.
    codec_->skip_frame = (*packet)->pts < target ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    found = Send(packet->get(), target);
  }
  // The decoder may still hold the target after the last packet, through reordering or frame
  // threads; draining brings it out.
  if (!found && !Send(nullptr, target)) throw std::runtime_error("the limit loop lost its picture");

  if (!scaler_) {
    scaler_.reset(sws_getContext(decoded_->width, decoded_->height, static_cast<AVPixelFormat>(decoded_->format),
                                 packed_->width, packed_->height, AV_PIX_FMT_UYVY422, SWS_FAST_BILINEAR, nullptr,
                                 nullptr, nullptr));
  }
  Check(sws_scale(scaler_.get(), decoded_->data, decoded_->linesize, 0, decoded_->height, packed_->data,
                  packed_->linesize));
}

bool LimitLoop::Send(const AVPacket* packet, int64_t target) {
  Check(avcodec_send_packet(codec_.get(), packet));
  for (;;) {
    const int result = avcodec_receive_frame(codec_.get(), decoded_.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return false;
    Check(result);
    // Earlier pictures are overwritten by the next receive. On a match decoded_ keeps the target
    // for At to convert, and anything behind it waits for the next flush.
    if (decoded_->pts == target) return true;
  }
}

}  // namespace drevo::bench
