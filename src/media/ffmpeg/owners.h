// Owning types for FFmpeg's objects. The functions that make them throw std::bad_alloc and never answer null.
#pragma once

#include <memory>
#include <new>

#include "media/ffmpeg/api.h"

namespace drevo {

struct FFmpegDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
  void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
  /// The pool goes once the last of its buffers is back.
  void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
  void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
  /// FFmpeg may have replaced the buffer that the context was given; the list of protocols is the owner's too.
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    av_freep(&io->protocol_whitelist);
    avio_context_free(&io);
  }
};

using AVPacketPtr = std::unique_ptr<AVPacket, FFmpegDeleter>;
using AVFramePtr = std::unique_ptr<AVFrame, FFmpegDeleter>;
using AVBufferPtr = std::unique_ptr<AVBufferRef, FFmpegDeleter>;
using AVBufferPoolPtr = std::unique_ptr<AVBufferPool, FFmpegDeleter>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, FFmpegDeleter>;
using AVCodecParametersPtr = std::unique_ptr<AVCodecParameters, FFmpegDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, FFmpegDeleter>;
using AVIOContextPtr = std::unique_ptr<AVIOContext, FFmpegDeleter>;

/// A context that `avformat_open_input` opened must be closed; closing one that was built by hand crashes.
struct FormatContextDeleter {
  bool opened = false;

  void operator()(AVFormatContext* context) const {
    opened ? avformat_close_input(&context) : avformat_free_context(context);
  }
};
using AVFormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

/// Takes over what one of FFmpeg's allocating functions answered.
template <class T>
std::unique_ptr<T, FFmpegDeleter> OwnAllocated(T* allocated) {
  if (!allocated) throw std::bad_alloc();
  return std::unique_ptr<T, FFmpegDeleter>(allocated);
}

inline AVPacketPtr MakeAVPacket() { return OwnAllocated(av_packet_alloc()); }
inline AVFramePtr MakeAVFrame() { return OwnAllocated(av_frame_alloc()); }
inline AVCodecContextPtr MakeCodecContext(const AVCodec* codec) { return OwnAllocated(avcodec_alloc_context3(codec)); }

inline AVCodecParametersPtr CloneCodecParameters(const AVCodecParameters& source) {
  AVCodecParametersPtr clone = OwnAllocated(avcodec_parameters_alloc());
  if (avcodec_parameters_copy(clone.get(), &source) < 0) throw std::bad_alloc();
  return clone;
}

}  // namespace drevo
