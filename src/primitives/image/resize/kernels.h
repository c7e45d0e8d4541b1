// The interpolating kernels and the job that they work from. They check nothing and allocate nothing.
#pragma once

#include <array>
#include <cstddef>

#include "primitives/image/resize/formats.h"
#include "primitives/vector/aligned_memory.h"

namespace drevo::resize {

inline constexpr int32_t kQ14One = 1 << 14;

/// Where the columns, or the rows, of the destination lie in the source.
struct AxisTable {
  /// The image's column or row at or before each position; it never decreases. Of n taps, n/2 - 1 lie before it.
  const int32_t* index = nullptr;

  /// For each position: its distance from the index (cubic, and linear on floats), or the weights of its taps (Lanczos
  /// and the weighted kernels).
  const float* weights = nullptr;

  /// For each position: the weights of its two taps, which add up to kQ14One (linear on integers).
  const int16_t* q14Weights = nullptr;
};

/// Room for the horizontally filtered source rows of a filter with `taps` taps, and for one row more. Kernels work in
/// whole SIMD vectors, so every row has spare elements at its end.
class WorkRows {
 public:
  WorkRows(int taps, int32_t width, Layout layout);

  explicit operator bool() const { return floats_ != nullptr; }
  void* operator[](int row) const { return floats_.get() + row * rowLength_; }

 private:
  int64_t rowLength_;
  AlignedVector<float> floats_;
};

struct Job {
  const uint8_t* src;  ///< The first pixel of the whole image.
  ptrdiff_t srcStep;
  ImageSize srcSize;
  uint8_t* dst;
  ptrdiff_t dstStep;
  ImageSize dstSize;  ///< All of it is written.
  Layout layout;
  AxisTable columns;
  AxisTable rows;
  const WorkRows* work;

  /// The source rectangle starts in column 0. Level 4 groups one Lanczos sum by this.
  bool startsAtLeftEdge = false;
};

/// Serves every layout.
using Kernel = void (*)(const Job& job);

/// By ElementType, and null for a type that a method does not serve.
using KernelsByType = std::array<Kernel, kElementTypeCount>;

/// The kernels of one arithmetic. Lanczos replaces taps outside the image by its edge; for the others, the tables keep
/// all taps inside.
struct ResizeKernelTable {
  explicit ResizeKernelTable(Arithmetic arithmetic = CurrentArithmetic());

  KernelsByType nearest;
  KernelsByType linear;
  KernelsByType cubic;
  KernelsByType lanczos;

  /// Filters whose weights the caller makes. They exist for Arithmetic::kSse only, and no driver selects them.
  KernelsByType weighted4Tap;
  KernelsByType weighted6Tap;
};

// The rows of that table, each from the source file of its method.
KernelsByType NearestKernels();
KernelsByType LinearKernels();
KernelsByType CubicKernels(Arithmetic arithmetic);
KernelsByType LanczosKernels(Arithmetic arithmetic);
KernelsByType Weighted4TapKernels();
KernelsByType Weighted6TapKernels();

}  // namespace drevo::resize
