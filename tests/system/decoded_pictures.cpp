#include "system/decoded_pictures.h"

#include <dlfcn.h>

#include <atomic>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

std::atomic<int> picturesOut{0};

}  // namespace

// Seen by the module, which the program's symbols are hidden from but for those it names as its dynamic ones.
extern "C" __attribute__((visibility("default"))) int avcodec_receive_frame(AVCodecContext* context, AVFrame* frame) {
  // FFmpeg's library is the module's, out of the program's sight: the module has loaded it by the time it calls.
  static const auto real = reinterpret_cast<decltype(&avcodec_receive_frame)>(
      dlsym(dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_LAZY | RTLD_NOLOAD),
            "avcodec_receive_frame"));
  const int result = real(context, frame);
  if (result == 0 && context->codec_type == AVMEDIA_TYPE_VIDEO) picturesOut.fetch_add(1, std::memory_order_relaxed);
  return result;
}

namespace drevo::test {

int PicturesOutOfTheDecoders() { return picturesOut.load(); }

}  // namespace drevo::test
