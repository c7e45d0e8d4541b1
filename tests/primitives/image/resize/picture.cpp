/*
 * Runs the resize drivers and single kernels on guarded memory and turns the results back into
 * plain numbers. Resized and Filtered take the same path: they work out the output size, write the
 * source into one Buffers, set up another for the result, make the call and read the samples back
 * as doubles. Buffers hides whether channels are interleaved or lie in separate planes. Reading
 * also checks that an unused fourth channel was left alone.
 */
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "primitives/unaligned.h"
#include "support/guarded_buffer.h"
#include "support/simd_levels.h"

namespace drevo::resize::test {
namespace {

using drevo::test::GuardedBytes;
using drevo::test::GuardedImage;

// The zero given to `visit` only carries the type. All branches must return one type, so visitors
// that hand back a sample convert it to double.
template <typename Visit>
auto WithType(ElementType type, Visit visit) {
  if (type == ElementType::k8u) return visit(uint8_t{});
  if (type == ElementType::k16u) return visit(uint16_t{});
  return type == ElementType::k32f ? visit(float{}) : visit(int16_t{});
}

/// The memory of a picture, misaligned: one image, or one for each channel.
class Buffers {
 public:
  Buffers(const Picture& shape, size_t padding, bool bottomUp = false, bool planar = false)
      : shape_(shape), planar_(planar), sampleBytes_(WithType(shape.type, [](auto sample) { return sizeof sample; })) {
    for (int i = 0; i < (planar ? shape.layout.channels : 1); ++i) {
      images_.emplace_back(shape.size.width * PixelBytes(), shape.size.height,
                           drevo::test::ImageLayout{1, padding, bottomUp});
      planes_[i] = images_.back().Data();
    }
  }

  uint8_t* First() const { return planes_[0]; }
  // For planes this points to the array inside this object, which must therefore outlive the call.
  void* Argument() { return planar_ ? static_cast<void*>(planes_) : First(); }
  int32_t Step() const { return images_[0].Step(); }

  void Write(const Picture& picture) {
    picture.ForEach([&](int x, int y, int c) {
      WithType(shape_.type, [&]<typename T>(T) { Store(At(x, y, c), static_cast<T>(picture.At(x, y, c))); });
    });
  }

  Picture Read() const {
    Picture picture = shape_;
    bool keptFourth = true;
    picture.ForEach([&](int x, int y, int c) {
      picture.At(x, y, c) = WithType(shape_.type, [&]<typename T>(T) -> double { return Load<T>(At(x, y, c)); });
      // With three channels in a stride of four, the first byte of the fourth sample must still be
      // the guard byte. The flag gathers this over the picture, so a bad result fails once, not at
      // each pixel.
      if (!planar_ && !shape_.layout.IsPacked()) keptFourth &= *At(x, y, 3) == GuardedBytes::kGuardByte;
    });
    EXPECT_TRUE(keptFourth);
    return picture;
  }

 private:
  size_t PixelBytes() const { return sampleBytes_ * (planar_ ? 1 : shape_.layout.stride); }
  uint8_t* At(int x, int y, int c) const {
    // For floats with three channels in a stride of four, x = 2 and c = 1 give 2 * 16 + 4 = 36
    // bytes into the row; in planes the same sample is 8 bytes into image 1.
    return images_[planar_ ? c : 0].Row(y) + x * PixelBytes() + (planar_ ? 0 : c * sampleBytes_);
  }

  Picture shape_;
  bool planar_;
  size_t sampleBytes_;
  std::vector<GuardedImage> images_;
  uint8_t* planes_[4] = {};
};

int ExpectedExtent(int extent, double factor, int room, const Scaling& scaling) {
  const int onLastPixel = scaling.method != ResizeMethod::kNearest;
  // When factors are not scales, methods other than nearest map last pixel to last pixel: 9 pixels
  // with factor 2 give (9 - 1) / 2 + 1 = 5, while nearest gives 4.5, cut to 4.
  const double exact =
      scaling.sampling.factorsAreScales ? extent * factor : (extent - onLastPixel) / factor + onLastPixel;
  // The small addend keeps a quotient just under a whole number from losing a pixel. `room` must
  // be at least 1.
  return std::clamp(static_cast<int>(exact + 1e-7), 1, room);
}

}  // namespace

Picture::Picture(ImageSize size, ElementType type, Layout layout, double value)
    : size(size), type(type), layout(layout), samples(size.width * size.height * layout.channels, value) {}

Picture Picture::Random(ImageSize size, ElementType type, Layout layout, uint32_t seed) {
  Picture picture(size, type, layout);
  // This generator turns a seed of 0 into 1, so without the addition seeds 0 and 1 would give the
  // same picture.
  std::minstd_rand random(seed + 1);
  for (double& sample : picture.samples) {
    const uint32_t bits = random();
    // Floats are computed in single precision, so storing them later loses nothing; integers keep
    // the low bits.
    sample = type == ElementType::k32f ? bits * 0x1p-31f * 255
                                       : WithType(type, [=]<typename T>(T) -> double { return static_cast<T>(bits); });
  }
  return picture;
}

std::ostream& operator<<(std::ostream& out, const Picture& picture) {
  return out << picture.size.width << " x " << picture.size.height << " of type " << static_cast<int>(picture.type)
             << ", " << picture.layout.channels << " of " << picture.layout.stride << " channels; ";
}

std::ostream& operator<<(std::ostream& out, const Scaling& scaling) {
  out << "method " << static_cast<int>(scaling.method) << " by " << scaling.xFactor << " x " << scaling.yFactor;
  return scaling.rect ? out << " from " << scaling.rect->x << ", " << scaling.rect->y : out;
}

Picture Resized(const Picture& source, const Scaling& scaling) {
  const ImageRect rect = scaling.rect.value_or(ImageRect{0, 0, source.size.width, source.size.height});
  // Only the expected size uses the rectangle clipped at the right and bottom; the request gets it
  // as given.
  const ImageSize size{
      ExpectedExtent(std::min(rect.width, source.size.width - rect.x), scaling.xFactor, scaling.room.width, scaling),
      ExpectedExtent(std::min(rect.height, source.size.height - rect.y), scaling.yFactor, scaling.room.height,
                     scaling)};
  Buffers src(source, 0, scaling.bottomUp, scaling.planar);
  src.Write(source);
  Buffers dst(Picture(size, source.type, source.layout), 3, false, scaling.planar);
  const Request request{src.Argument(),  source.size,   src.Step(),   &rect,
                        dst.Argument(),  dst.Step(),    scaling.room, scaling.xFactor,
                        scaling.yFactor, source.layout, source.type,  scaling.planar};
  // A wrong status is recorded without stopping, since this function still has to return a
  // picture.
  EXPECT_EQ(scaling.method == ResizeMethod::kSuperSample ? ResizeSuperSample(request)
                                                         : ResizeInterpolate(request, scaling.method, scaling.sampling),
            SimdStatus::kOk)
      << source << scaling;
  return dst.Read();
}

Picture Filtered(const Picture& source, Kernel kernel, const Tables& columns, const Tables& rows,
                 bool startsAtLeftEdge) {
  // The lengths of the index tables set the output size. No driver prepares the call, so the
  // tables must suit the kernel's tap count and keep vertical taps inside the source.
  const ImageSize size{static_cast<int32_t>(columns.index.size()), static_cast<int32_t>(rows.index.size())};
  Buffers src(source, 0);
  src.Write(source);
  const Buffers dst(Picture(size, source.type, source.layout), 3);
  const WorkRows work(6, size.width, source.layout);
  kernel({src.First(),
          src.Step(),
          source.size,
          dst.First(),
          dst.Step(),
          size,
          source.layout,
          {columns.index.data(), columns.weights.data()},
          {rows.index.data(), rows.weights.data()},
          &work,
          startsAtLeftEdge});
  return dst.Read();
}

}  // namespace drevo::resize::test
