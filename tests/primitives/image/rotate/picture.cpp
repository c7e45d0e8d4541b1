/*
 * Holds a test image as one exactly sized byte buffer per plane and converts its samples to and
 * from double. Get, Set and SamePixel all reach their bytes through Element, which hides whether
 * the layout is planar. pointers_ mirrors planes_ and is what a planar request hands to the
 * primitives, so the two must change together.
 */
#include "picture.h"

#include <cstring>

namespace drevo::rotate::test {

Picture::Picture(PixelLayoutCode code, ImageSize size)
    : code_(code), size_(size), step_(size.width * code.PixelBytes()) {
  for (int plane = 0; plane < code.Planes(); ++plane) {
    planes_.emplace_back(size_t(step_) * size.height);
    pointers_.push_back(planes_.back().data());
  }
}

// The pointers are rebuilt, not copied, because the other picture's pointers lead into its own
// buffers. The copy constructor relies on this too.
Picture& Picture::operator=(const Picture& other) {
  code_ = other.code_, size_ = other.size_, step_ = other.step_;
  planes_ = other.planes_;
  pointers_.clear();
  for (auto& plane : planes_) pointers_.push_back(plane.data());
  return *this;
}

uint8_t* Picture::Element(int x, int y, int k) const {
  // In a planar layout `k` chooses the buffer and the offset within the pixel is zero; otherwise
  // there is one buffer and `k` is the offset.
  const int plane = code_.IsPlanar() ? k : 0;
  const int element = code_.IsPlanar() ? 0 : k;
  return pointers_[plane] + ptrdiff_t{y} * step_ + x * code_.PixelBytes() + element * code_.ElementBytes();
}

double Picture::Get(int x, int y, int k) const {
  const uint8_t* at = Element(x, y, k);
  switch (code_.type) {
    case ElementType::k8u: return *at;
    case ElementType::k16u: {
      uint16_t value;
      // Copying the bytes avoids reading through a pointer of another type, which may not be
      // aligned for it.
      std::memcpy(&value, at, sizeof value);
      return value;
    }
    case ElementType::k32f: {
      float value;
      std::memcpy(&value, at, sizeof value);
      return value;
    }
  }
  return 0;
}

// The casts to integers cut off fractions and do not saturate, so `value` must fit the sample
// type.
void Picture::Set(int x, int y, int k, double value) {
  uint8_t* at = Element(x, y, k);
  switch (code_.type) {
    case ElementType::k8u: *at = static_cast<uint8_t>(value); break;
    case ElementType::k16u: {
      const auto sample = static_cast<uint16_t>(value);
      std::memcpy(at, &sample, sizeof sample);
      break;
    }
    case ElementType::k32f: {
      const auto sample = static_cast<float>(value);
      std::memcpy(at, &sample, sizeof sample);
      break;
    }
  }
}

void Picture::Fill(const std::function<double(int x, int y, int k)>& value) {
  for (int y = 0; y < size_.height; ++y) {
    for (int x = 0; x < size_.width; ++x) {
      for (int k = 0; k < code_.Elements(); ++k) Set(x, y, k, value(x, y, k));
    }
  }
}

// The result points into this picture, so it is good only until the picture is assigned to or
// destroyed.
const void* Picture::Source() const {
  return code_.IsPlanar() ? static_cast<const void*>(pointers_.data()) : pointers_[0];
}

void* Picture::Destination() { return code_.IsPlanar() ? static_cast<void*>(pointers_.data()) : pointers_[0]; }

bool Picture::SamePixel(const Picture& other, int x, int y) const {
  for (int k = 0; k < code_.Elements(); ++k) {
    // Compares bytes, so floats must match bit for bit: 0 and -0 count as different. Both pictures
    // must have the same layout code.
    if (std::memcmp(Element(x, y, k), other.Element(x, y, k), code_.ElementBytes()) != 0) return false;
  }
  return true;
}

double FullScale(ElementType type) { return type == ElementType::k8u ? 255 : type == ElementType::k16u ? 65535 : 1; }

// The request refers to both pictures' buffers without owning them, so they must outlive it.
Request RequestFor(const Picture& src, Picture& dst, const ImageRect& dstRect, std::optional<ImageRect> srcRect) {
  return {
      src.Source(),      src.Size(), src.Step(), srcRect.value_or(ImageRect{0, 0, src.Size().width, src.Size().height}),
      dst.Destination(), dst.Step(), dstRect,    src.Code()};
}

}  // namespace drevo::rotate::test
