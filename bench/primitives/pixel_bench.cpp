// The pixel operations on a 1080-line picture, against a memcpy of the same picture.
#include <cstring>

#include "compare.h"
#include "primitives/dispatch/simd_level.h"
#include "primitives/image/pixel/mirror.h"
#include "primitives/image/pixel/premultiply.h"
#include "support/guarded_buffer.h"

namespace drevo::bench {
namespace {

constexpr ImageSize kSize{1920, 1080};

// The operation works in place, so a later call starts from what the one before it left, while the
// memcpy writes to a buffer of its own.
void CompareWithMemcpy(benchmark::State& state, int pixelBytes,
                       const std::function<void(uint8_t* image, int32_t step)>& operation) {
  SelectSimdLevel(GetCpuLevel());
  // Rows follow each other without padding: 3-byte pixels give a step of 5760 bytes and a picture
  // of 6,220,800.
  const int32_t step = kSize.width * pixelBytes;
  std::vector<uint8_t> image = test::RandomBytes(step * kSize.height, 1);
  std::vector<uint8_t> copy(image.size());
  Compare(
      state, [&] { operation(image.data(), step); }, [&] { std::memcpy(copy.data(), image.data(), image.size()); });
}

void Mirror(benchmark::State& state) {
  const int pixelBytes = static_cast<int>(state.range(0));
  const auto axis = static_cast<MirrorAxis>(state.range(1));
  CompareWithMemcpy(state, pixelBytes, [=](uint8_t* image, int32_t step) {
    // Two bytes are one 16-bit channel here. The step stays in bytes, 3840, although the pointer
    // is to 16-bit values.
    if (pixelBytes == 2) return MirrorImage_16u_C1(reinterpret_cast<uint16_t*>(image), step, kSize, axis);
    return (pixelBytes == 3 ? MirrorImage_8u_C3 : MirrorImage_8u_C4)(image, step, kSize, axis);
  });
}
// The axis numbers are cast straight to MirrorAxis, so they have to follow its values.
BENCHMARK(Mirror)->ArgNames({"bytes", "axis"})->ArgsProduct({{2, 3, 4}, {0, 1, 2}});

void Premultiply(benchmark::State& state) {
  CompareWithMemcpy(state, 4, [](uint8_t* image, int32_t step) { PremultiplyImageAlpha_8u_AC4(image, step, kSize); });
}
BENCHMARK(Premultiply);

}  // namespace
}  // namespace drevo::bench
