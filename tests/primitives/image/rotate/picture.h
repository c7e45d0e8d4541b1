// Images of every rotation pixel format in buffers of exactly their size, one per plane, so that the address sanitizer
// sees any access beyond them.
#pragma once

#include <functional>
#include <vector>

#include "primitives/image/rotate/request.h"

namespace drevo::rotate::test {

class Picture {
 public:
  Picture(PixelLayoutCode code, ImageSize size);
  Picture(const Picture& other) { *this = other; }
  Picture& operator=(const Picture& other);

  PixelLayoutCode Code() const { return code_; }
  ImageSize Size() const { return size_; }
  int32_t Step() const { return step_; }

  /// Element `k` of pixel (x, y); for a planar layout, plane `k`.
  double Get(int x, int y, int k) const;
  void Set(int x, int y, int k, double value);
  void Fill(const std::function<double(int x, int y, int k)>& value);

  /// What the primitives take: pixel (0, 0), or for a planar layout the array of pointers to it.
  const void* Source() const;
  void* Destination();

  /// Whether every element of the pixel is the same as in `other`.
  bool SamePixel(const Picture& other, int x, int y) const;

 private:
  uint8_t* Element(int x, int y, int k) const;

  PixelLayoutCode code_;
  ImageSize size_;
  int32_t step_;
  std::vector<std::vector<uint8_t>> planes_;
  std::vector<uint8_t*> pointers_;
};

/// The largest sample of a type; floats run from 0 to 1.
double FullScale(ElementType type);

/// A request from `src` into `dst`, with the whole source as its rectangle unless one is given.
Request RequestFor(const Picture& src, Picture& dst, const ImageRect& dstRect, std::optional<ImageRect> srcRect = {});

}  // namespace drevo::rotate::test
