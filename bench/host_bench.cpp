// Frames of 1080 lines: making and cloning one against fresh memory, and the converter against one libswscale call.

#include <sys/mman.h>

#include <cstring>

#include "compare.h"
#include "core/platform_service.h"
#include "host/host.h"
#include "media/ffmpeg/owners.h"
#include "media/format/video_format.h"
#include "platform/com/class_table.h"

namespace drevo::bench {
namespace {

ComPtr<IPlatformFrame> HdFrame() {
  RegisterHostClasses();
  const FormatDescriptor format{{.formatId = eMVF_HD1080_50i}, {2, 48000, 16}};
  ComPtr<IPlatformFrame> frame;
  GetPlatformFactory()->CreateFrameFromFormat(&format, nullptr, 1920, nullptr, frame.Put(), nullptr);
  return frame;
}

constexpr size_t kHdBytes = 1920 * 1080 * 2;

void NewFrame(benchmark::State& state) {
  RegisterHostClasses();
  // Both sides write the whole picture, so the cost of first touching new memory counts as well as
  // that of getting it. The frame is released within the turn.
  const auto pooled = [] {
    ComPtr<IPlatformFrame> frame;
    uint8_t* picture = nullptr;
    GetPlatformFactory()->CreateFrame(kHdBytes, frame.Put());
    frame->GetVideo(0, &picture);
    std::memset(picture, 1, kHdBytes);
  };
  Compare(state, pooled, [] {
    // The kernel gives new pages in each turn: at 4 KiB a page, the memset touches 1,013 of them,
    // and munmap keeps the next turn from reusing them.
    void* picture = mmap(nullptr, kHdBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::memset(picture, 1, kHdBytes);
    munmap(picture, kHdBytes);
  });
}
BENCHMARK(NewFrame)->Name("Host/NewFrame");

// Both sides are our own here: "speed" tells how many times faster a clone with the shared flag is
// than one with the private flag.
void CloneFrame(benchmark::State& state) {
  const ComPtr<IPlatformFrame> frame = HdFrame();
  const auto clone = [&](uint32_t flags) {
    // The temporary pointer drops the clone at the end of the statement, so a turn includes its
    // release. The flags are captured by value because the inner function outlives this call.
    return [&frame, flags] { frame->Clone(ComPtr<IPlatformFrame>().Put(), flags, 0); };
  };
  Compare(state, clone(kCloneSharedPicture), clone(kClonePrivatePicture));
}
BENCHMARK(CloneFrame)->Name("Host/CloneFrame");

void Convert(benchmark::State& state, VideoFormatId format, uint32_t fourcc, AVPixelFormat scalerFormat) {
  // HdFrame also registers the host's classes, so it comes before the converter is created.
  const ComPtr<IPlatformFrame> frame = HdFrame();
  ComPtr<IPlatformConverter> converter;
  CreateInstance(CLSID_PlatformConverter, converter);
  const FormatDescriptor request{MakeVideoFormatDesc(format, fourcc)};

  uint8_t* source[4] = {};
  const int sourceStep[4] = {1920 * 2};
  frame->GetVideo(0, source);
  // The scaler writes to this one frame in all turns, while our converter is asked for a new frame
  // each time.
  const AVFramePtr target = MakeAVFrame();
  target->format = scalerFormat;
  target->width = request.video.width;
  target->height = RowCount(request.video);
  av_frame_get_buffer(target.get(), 0);
  const SwsContextPtr scaler(sws_getContext(1920, 1080, AV_PIX_FMT_UYVY422, target->width, target->height, scalerFormat,
                                            SWS_BICUBIC, nullptr, nullptr, nullptr));
  Compare(
      state, [&] { converter->Convert(u"", frame.Get(), &request, ComPtr<IPlatformFrame>().Put(), nullptr, u""); },
      [&] { sws_scale(scaler.get(), source, sourceStep, 0, 1080, target->data, target->linesize); });
}
BENCHMARK_CAPTURE(Convert, , eMVF_HD1080_50i, kFourccARGB32, AV_PIX_FMT_BGRA)->Name("Host/Convert/ARGB32");
BENCHMARK_CAPTURE(Convert, , eMVF_HD1080_50i, kFourccYUY2, AV_PIX_FMT_YUYV422)->Name("Host/Convert/YUY2");
// The baseline stops at planar 10-bit samples, so packing them into v210 words counts on our side
// alone.
BENCHMARK_CAPTURE(Convert, , eMVF_HD1080_50i, kFourccV210, AV_PIX_FMT_YUV422P10LE)->Name("Host/Convert/v210");
// The one case that changes the picture's size, so both sides have to resample.
BENCHMARK_CAPTURE(Convert, , eMVF_PAL_16x9, kFourccUYVY, AV_PIX_FMT_UYVY422)->Name("Host/Convert/PAL");

}  // namespace
}  // namespace drevo::bench
