// 1280 x 720 to 1920 x 1080 in 8 bits, against libswscale's bilinear and bicubic scalers.
#include <memory>

extern "C" {
#include <libswscale/swscale.h>
}

#include "compare.h"
#include "primitives/dispatch/simd_level.h"
#include "primitives/image/resize/resize.h"
#include "support/guarded_buffer.h"

namespace drevo::bench {
namespace {

constexpr ImageSize kFrom{1280, 720};
constexpr ImageSize kTo{1920, 1080};

void Resize(benchmark::State& state, ResizeMethod method, int baselineFlags) {
  SelectSimdLevel(GetCpuLevel());
  const int channels = static_cast<int>(state.range(0));
  // The same format goes in and comes out, so swscale has only to scale, not to convert colours.
  const AVPixelFormat format = channels == 1 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGRA;
  const std::unique_ptr<SwsContext, decltype(&sws_freeContext)> baseline(
      sws_getContext(kFrom.width, kFrom.height, format, kTo.width, kTo.height, format, baselineFlags, nullptr, nullptr,
                     nullptr),
      sws_freeContext);

  // swscale expects arrays of planes and steps. These formats have one plane, so the other entries
  // stay zero. With four channels the steps are 5120 and 7680 bytes.
  const int srcSteps[4] = {kFrom.width * channels};
  const int dstSteps[4] = {kTo.width * channels};
  // Both buffers are a row longer than their pictures, 721 and 1081 rows, while the calls still
  // give the true heights.
  const std::vector<uint8_t> src = test::RandomBytes(srcSteps[0] * (kFrom.height + 1), 1);
  std::vector<uint8_t> dst(dstSteps[0] * (kTo.height + 1));
  const uint8_t* const srcPlanes[4] = {src.data()};
  uint8_t* const dstPlanes[4] = {dst.data()};
  const ImageRect all{0, 0, kFrom.width, kFrom.height};
  const auto resize = channels == 1 ? ResizeImage_8u_C1 : ResizeImage_8u_C4;
  // The factors are 1920 / 1280 and 1080 / 720, both 1.5, and must change along with kFrom and
  // kTo. Both sides write to the same destination.
  Compare(
      state, [&] { resize(src.data(), kFrom, srcSteps[0], &all, dst.data(), dstSteps[0], kTo, 1.5, 1.5, method); },
      [&] { sws_scale(baseline.get(), srcPlanes, srcSteps, 0, kFrom.height, dstPlanes, dstSteps); });
}
// Each method is paired with the swscale flag of the same kind.
BENCHMARK_CAPTURE(Resize, linear, ResizeMethod::kLinear, SWS_BILINEAR)->ArgName("channels")->Arg(1)->Arg(4);
BENCHMARK_CAPTURE(Resize, cubic, ResizeMethod::kCubic, SWS_BICUBIC)->ArgName("channels")->Arg(1)->Arg(4);

}  // namespace
}  // namespace drevo::bench
