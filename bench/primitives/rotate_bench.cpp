// Rotations of a 1080-line picture, against a memcpy of the same picture: exact quarter turns, and warps.
#include <cstring>

#include "compare.h"
#include "primitives/dispatch/simd_level.h"
#include "primitives/image/rotate/rotate.h"
#include "support/guarded_buffer.h"

namespace drevo::bench {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

/// Into an upright picture of the same area.
void Rotate(benchmark::State& state, double angle, double xShift, double yShift, int32_t interpolation) {
  SelectSimdLevel(GetCpuLevel());
  const int32_t bytes = static_cast<int32_t>(state.range(0));
  const auto rotate = bytes == 1 ? RotateImage_8u_C1 : bytes == 3 ? RotateImage_8u_C3 : RotateImage_8u_C4;
  const std::vector<uint8_t> image = test::RandomBytes(kWidth * kHeight * bytes, 1);
  std::vector<uint8_t> turned(image.size());
  const ImageRect from{0, 0, kWidth, kHeight}, to{0, 0, kHeight, kWidth};
  const auto ours = [&] {
    rotate(image.data(), {kWidth, kHeight}, kWidth * bytes, &from, turned.data(), kHeight * bytes, &to, angle, xShift,
           yShift, interpolation);
  };
  Compare(state, ours, [&] { std::memcpy(turned.data(), image.data(), image.size()); });
}

void EachPixelSize(benchmark::internal::Benchmark* benchmark) { benchmark->ArgName("bytes")->Arg(1)->Arg(3)->Arg(4); }

BENCHMARK_CAPTURE(Rotate, left, 90, 0, kWidth - 1, kInterpolationNearest)->Apply(EachPixelSize);
BENCHMARK_CAPTURE(Rotate, right, -90, kHeight - 1, 0, kInterpolationNearest)->Apply(EachPixelSize);
// A third of a turn through the warp, which covers about half of the destination.
BENCHMARK_CAPTURE(Rotate, linear30, 30, 0, kWidth / 2, kInterpolationLinear)->Apply(EachPixelSize);
BENCHMARK_CAPTURE(Rotate, cubic30, 30, 0, kWidth / 2, kInterpolationCubic)->Apply(EachPixelSize);

}  // namespace
}  // namespace drevo::bench
