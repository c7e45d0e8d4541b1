// The YCbCr layouts at 1080 lines against libswscale and against a copy of their output, and the sample conversions
// against a copy of their floats.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "compare.h"
#include "primitives/dispatch/simd_level.h"
#include "primitives/vector/convert_samples.h"
#include "primitives/vector/interleave.h"
#include "primitives/vector/ycbcr.h"

namespace drevo::bench {
namespace {

constexpr ImageSize kSize = {1920, 1080};

// `convert` must read a picture of format `from` and write one of format `to`: the frames and the
// swscale context are both made from these two fields.
struct Layout {
  const char* name;
  AVPixelFormat from;
  AVPixelFormat to;
  void (*convert)(const AVFrame& src, const AVFrame& dst);
};

// Fits a converter from one packed plane to several planes into the signature of Layout::convert.
// The converter is a template argument, so that each instance is a plain function without state,
// which a function pointer can hold.
template <auto kConvert>
void FromPacked(const AVFrame& src, const AVFrame& dst) {
  kConvert(src.data[0], src.linesize[0], dst.data, dst.linesize, kSize);
}

// The other direction: all source planes go in, and only the first plane of the destination is
// written.
template <auto kConvert>
void FromPlanar(const AVFrame& src, const AVFrame& dst) {
  kConvert(src.data, src.linesize, dst.data[0], dst.linesize[0], kSize);
}

const Layout kLayouts[] = {
    {"YuyvToUyvy", AV_PIX_FMT_YUYV422, AV_PIX_FMT_UYVY422,
     [](const AVFrame& src, const AVFrame& dst) {
       ConvertYuyvToUyvy_8u(src.data[0], src.linesize[0], dst.data[0], dst.linesize[0], kSize);
     }},
    {"YuyvToPlanar422", AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV422P, FromPacked<ConvertYuyvToPlanar422_8u>},
    {"UyvyToPlanar422", AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV422P, FromPacked<ConvertUyvyToPlanar422_8u>},
    {"Planar422ToYuyv", AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUYV422, FromPlanar<ConvertPlanar422ToYuyv_8u>},
    {"Planar420ToUyvy", AV_PIX_FMT_YUV420P, AV_PIX_FMT_UYVY422, FromPlanar<ConvertPlanar420ToPacked422_8u>},
    {"Planar411ToYuyv", AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUYV422, FromPlanar<ConvertPlanar411ToPacked422_8u>},
    {"Nv12ToUyvy", AV_PIX_FMT_NV12, AV_PIX_FMT_UYVY422,
     [](const AVFrame& src, const AVFrame& dst) {
       // NV12 keeps its luma in plane 0 and its interleaved chroma in plane 1, each with its own
       // step.
       ConvertNv12ToUyvy_8u(src.data[0], src.linesize[0], src.data[1], src.linesize[1], dst.data[0], dst.linesize[0],
                            kSize);
     }},
    {"Rgb555ToYuyv", AV_PIX_FMT_RGB555LE, AV_PIX_FMT_YUYV422,
     [](const AVFrame& src, const AVFrame& dst) {
       // Only the pointer changes to 16-bit pixels; the step is still the frame's linesize, in
       // bytes.
       ConvertRgb555ToYuyv_8u(reinterpret_cast<uint16_t*>(src.data[0]), src.linesize[0], dst.data[0], dst.linesize[0],
                              kSize);
     }},
};

std::shared_ptr<AVFrame> MakePicture(AVPixelFormat format) {
  const std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* owned) { av_frame_free(&owned); });
  frame->format = format;
  frame->width = kSize.width;
  frame->height = kSize.height;
  // Format and size must be set before this call, which works out the planes from them. An
  // alignment of 0 lets FFmpeg choose, so linesize may exceed the bytes of a row.
  av_frame_get_buffer(frame.get(), 0);
  // Writing the buffer now also brings its memory in before anything is timed.
  std::memset(frame->buf[0]->data, 0x55, frame->buf[0]->size);
  return frame;
}

std::function<void()> CopyOf(size_t bytes) {
  // The function owns both buffers, so it can outlive this call. It is mutable because the copy
  // writes to a captured vector.
  return [from = std::vector<uint8_t>(bytes, 1), to = std::vector<uint8_t>(bytes)]() mutable {
    std::memcpy(to.data(), from.data(), from.size());
  };
}

void CompareLayout(benchmark::State& state, const Layout& layout, bool againstSwscale) {
  SelectSimdLevel(GetCpuLevel());
  const auto src = MakePicture(layout.from);
  const auto dst = MakePicture(layout.to);
  const auto ours = [&] { layout.convert(*src, *dst); };
  // Every destination in kLayouts is 8-bit 4:2:2, which takes two bytes a pixel whether packed or
  // planar: 4,147,200 bytes. A destination of another depth or subsampling would need another size
  // here.
  if (!againstSwscale) return Compare(state, ours, CopyOf(2 * kSize.width * kSize.height));

  // Both sizes are equal, so swscale only rearranges or converts the samples.
  const std::shared_ptr<SwsContext> scaler(
      sws_getContext(kSize.width, kSize.height, layout.from, kSize.width, kSize.height, layout.to, SWS_POINT, nullptr,
                     nullptr, nullptr),
      sws_freeContext);
  // A destination of its own keeps swscale from writing into the picture that our side fills.
  const auto theirs = MakePicture(layout.to);
  Compare(state, ours,
          [&] { sws_scale(scaler.get(), src->data, src->linesize, 0, kSize.height, theirs->data, theirs->linesize); });
}

/// One second of stereo at 48 kHz.
struct Audio {
  static constexpr int kFrames = 48000;
  static constexpr int kSamples = 2 * kFrames;

  Audio() {
    // The sine stays within -1 to 1. The vectors already have their sizes here, since member
    // initialisers run before the body.
    for (int i = 0; i < kSamples; ++i) floats[i] = std::sin(i * 0.1f);
  }

  std::vector<float> floats = std::vector<float>(kSamples);
  std::vector<int32_t> ints = std::vector<int32_t>(kSamples);
  std::vector<int16_t> shorts = std::vector<int16_t>(kSamples);
  // A 24-bit sample takes three bytes, so this holds 288,000.
  std::vector<uint8_t> packed = std::vector<uint8_t>(3 * kSamples);
  // Two channels of 48000 samples, one after the other inside `floats`, which must be declared
  // first. A copy of Audio would still point into the original's samples, so the conversions take
  // it by reference.
  float* planes[2] = {&floats[0], &floats[kFrames]};
};

struct SampleConversion {
  const char* name;
  void (*convert)(Audio&);
};

const SampleConversion kSampleConversions[] = {
    {"32f16s",
     [](Audio& a) {
       ConvertSamples_32f16s(a.floats.data(), a.shorts.data(), a.kSamples, RoundMode::kNearestEven, -15);
     }},
    {"32f32s",
     [](Audio& a) { ConvertSamples_32f32s(a.floats.data(), a.ints.data(), a.kSamples, RoundMode::kNearestEven, -31); }},
    {"32s16s", [](Audio& a) { ConvertSamples_32s16s(a.ints.data(), a.shorts.data(), a.kSamples, 16); }},
    {"24s32s", [](Audio& a) { ConvertSamples_24s32s(a.packed.data(), a.ints.data(), a.kSamples); }},
    {"Interleave16", [](Audio& a) { InterleaveSamples_32f16s(a.planes, 2, a.kFrames, a.shorts.data()); }},
    {"Deinterleave24", [](Audio& a) { DeinterleaveSamples_24s32f(a.packed.data(), a.planes, 2, a.kFrames); }},
};

// The baseline copies 96000 floats, 384,000 bytes, whatever sample widths the conversion itself
// reads and writes.
void CompareSamples(benchmark::State& state, const SampleConversion& conversion) {
  SelectSimdLevel(GetCpuLevel());
  Audio audio;
  Compare(
      state, [&] { conversion.convert(audio); }, CopyOf(Audio::kSamples * sizeof(float)));
}

// Setting this constant registers the benchmarks before main runs. Both tables stand above it in
// the same file, so they are initialised by then; moving one below would break that.
const bool kRegistered = [] {
  for (const Layout& layout : kLayouts) {
    const std::string name = std::string("Layout/") + layout.name;
    // Each layout gives two benchmarks, such as Layout/YuyvToUyvy/swscale and
    // Layout/YuyvToUyvy/memcpy; the flag chooses the baseline.
    benchmark::RegisterBenchmark((name + "/swscale").c_str(), CompareLayout, layout, true);
    benchmark::RegisterBenchmark((name + "/memcpy").c_str(), CompareLayout, layout, false);
  }
  for (const SampleConversion& conversion : kSampleConversions) {
    benchmark::RegisterBenchmark((std::string("Samples/") + conversion.name).c_str(), CompareSamples, conversion);
  }
  return true;
}();

}  // namespace
}  // namespace drevo::bench
