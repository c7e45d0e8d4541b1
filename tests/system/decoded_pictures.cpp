#include "system/decoded_pictures.h"

#include <dlfcn.h>

#include <cerrno>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

std::atomic<int> picturesOut{0};
std::mutex runsLock;
std::vector<std::vector<int64_t>> runs{{}};
std::atomic<int> delimitersToFail{0};
std::atomic<int> delimitersFailed{0};

/// H.264's delimiter of access units, a unit of type 9 and its one byte, behind a start code or a length.
bool IsDelimiter(const AVCodecContext& context, const AVPacket& packet) {
  constexpr int kLongest = 6;
  return context.codec_id == AV_CODEC_ID_H264 && packet.size >= 2 && packet.size <= kLongest &&
         (packet.data[packet.size - 2] & 0x1f) == 9;
}

/// Takes one of the delimiters that are to fail, if any are left.
bool TakeFailingDelimiter() {
  int left = delimitersToFail.load();
  while (left > 0 && !delimitersToFail.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

/// FFmpeg's own entry `name`, of the library that the module has loaded by the time it calls.
template <class Function>
Function* Real(const char* name) {
  return reinterpret_cast<Function*>(
      dlsym(dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_LAZY | RTLD_NOLOAD), name));
}

}  // namespace

// Seen by the module, which the program's symbols are hidden from but for those it names as its dynamic ones.
extern "C" __attribute__((visibility("default"))) int avcodec_receive_frame(AVCodecContext* context, AVFrame* frame) {
  static const auto real = Real<decltype(avcodec_receive_frame)>("avcodec_receive_frame");
  const int result = real(context, frame);
  if (result == 0 && context->codec_type == AVMEDIA_TYPE_VIDEO) picturesOut.fetch_add(1, std::memory_order_relaxed);
  return result;
}

extern "C" __attribute__((visibility("default"))) int avcodec_send_packet(AVCodecContext* context,
                                                                          const AVPacket* packet) {
  static const auto real = Real<decltype(avcodec_send_packet)>("avcodec_send_packet");
  if (packet && IsDelimiter(*context, *packet) && TakeFailingDelimiter()) {
    delimitersFailed.fetch_add(1);
    errno = ENOMEM;
    return AVERROR(ENOMEM);
  }
  if (context->codec_type == AVMEDIA_TYPE_VIDEO && packet && packet->size > 0 && packet->pts != AV_NOPTS_VALUE &&
      context->pkt_timebase.num > 0) {
    const int64_t stamp = av_rescale_q(packet->pts, context->pkt_timebase, AVRational{1, 1'000'000});
    const std::scoped_lock lock(runsLock);
    runs.back().push_back(stamp);
  }
  return real(context, packet);
}

extern "C" __attribute__((visibility("default"))) void avcodec_flush_buffers(AVCodecContext* context) {
  static const auto real = Real<decltype(avcodec_flush_buffers)>("avcodec_flush_buffers");
  if (context->codec_type == AVMEDIA_TYPE_VIDEO) {
    const std::scoped_lock lock(runsLock);
    runs.emplace_back();
  }
  real(context);
}

namespace drevo::test {

int PicturesOutOfTheDecoders() { return picturesOut.load(); }

std::vector<std::vector<int64_t>> TakePacketRunsIntoTheDecoders() {
  const std::scoped_lock lock(runsLock);
  return std::exchange(runs, {{}});
}

FailingDelimiters::FailingDelimiters(int count) {
  delimitersFailed = 0;
  delimitersToFail = count;
}

FailingDelimiters::~FailingDelimiters() { delimitersToFail = 0; }

int FailingDelimiters::Failures() { return delimitersFailed.load(); }

}  // namespace drevo::test
