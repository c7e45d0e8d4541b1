// Images of any sample type as plain numbers, and a way to resize them in guarded buffers.
#pragma once

#include <optional>
#include <ostream>
#include <vector>

#include "primitives/image/resize/drivers.h"
#include "primitives/image/resize/kernels.h"

namespace drevo::resize::test {

inline constexpr Layout kLayouts[] = {{1, 1}, {3, 3}, {3, 4}, {4, 4}};
inline constexpr ElementType kTypes[] = {ElementType::k8u, ElementType::k16u, ElementType::k32f, ElementType::k16s};

/// Holds only the channels: the fourth element of a three-of-four pixel exists in the buffers alone.
struct Picture {
  Picture(ImageSize size, ElementType type, Layout layout = {}, double value = 0);

  /// Integers over the type's whole range; floats from 0 to 255.
  static Picture Random(ImageSize size, ElementType type, Layout layout, uint32_t seed);

  double& At(int x, int y, int c = 0) { return samples[(y * size.width + x) * layout.channels + c]; }
  double At(int x, int y, int c = 0) const { return samples[(y * size.width + x) * layout.channels + c]; }

  /// Calls `visit(x, y, c)` for every sample.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (int i = 0; i < std::ssize(samples); ++i) {
      visit(i / layout.channels % size.width, i / layout.channels / size.width, i % layout.channels);
    }
  }

  ImageSize size;
  ElementType type;
  Layout layout;
  std::vector<double> samples;
};

std::ostream& operator<<(std::ostream& out, const Picture& picture);

struct Scaling {
  ResizeMethod method;
  double xFactor;
  double yFactor = xFactor;
  std::optional<ImageRect> rect;  ///< The whole picture if not given.
  Sampling sampling;
  ImageSize room{INT32_MAX, INT32_MAX};
  bool bottomUp = false;
  bool planar = false;
};

std::ostream& operator<<(std::ostream& out, const Scaling& scaling);

/// The test fails unless the result is kOk and nothing but the channels of the expected size was written.
Picture Resized(const Picture& source, const Scaling& scaling);

/// Tables for running a kernel without a driver.
struct Tables {
  std::vector<int32_t> index;
  std::vector<float> weights;
};

Picture Filtered(const Picture& source, Kernel kernel, const Tables& columns, const Tables& rows,
                 bool startsAtLeftEdge = true);

}  // namespace drevo::resize::test
