// Maps the columns, or the rows, of the destination to positions in the source, and those to a kernel's tables.
#pragma once

#include "primitives/image/resize/kernels.h"
#include "primitives/image/resize/resize.h"

namespace drevo::resize {

/// One direction of a request, in source pixels.
struct Axis {
  int32_t imageExtent;
  int32_t rectStart;
  int32_t rectExtent;  ///< Clipped to the image.
  double factor;
  double shift = 0;
  bool factorIsScale = true;
};

/// How many positions fit when the factor is their distance: at least 1 and at most `room`.
int32_t SteppedExtent(const Axis& axis, ResizeMethod method, int32_t room);

/// Owns the tables of one direction.
class AxisTables {
 public:
  /// Only allocates: `count` positions for a method that interpolates.
  AxisTables(ResizeMethod method, ElementType type, int32_t count);

  explicit operator bool() const { return allocated_; }

  AxisTable Fill(const Axis& axis);

 private:
  void SetFraction(size_t i, double fraction);

  ResizeMethod method_;
  int32_t count_;
  bool allocated_ = true;
  AlignedVector<int32_t> index_;
  AlignedVector<int16_t> q14Weights_;
  AlignedVector<float> fractions_;
  AlignedVector<float> lanczosWeights_;
};

}  // namespace drevo::resize
