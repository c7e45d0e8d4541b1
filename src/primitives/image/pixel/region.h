// The argument checks and the row loops that the pixel operations share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "primitives/types.h"

namespace drevo {

/// The pointers first, then the size.
template <typename... Elements>
constexpr SimdStatus CheckRegion(ImageSize size, const Elements*... pointers) {
  return CheckVectors(std::min(size.width, size.height), pointers...);
}

/// Rows of bytes, of which `Byte` says whether they may be written.
template <typename Byte>
struct PixelRows {
  Byte* first;
  ptrdiff_t step;
  size_t pixelBytes;

  Byte* operator[](ptrdiff_t y) const { return first + y * step; }
  bool Adjoin(int32_t width) const { return step == static_cast<ptrdiff_t>(width * pixelBytes); }
};

template <typename Byte>
PixelRows(Byte*, ptrdiff_t, size_t) -> PixelRows<Byte>;

inline size_t PixelCount(ImageSize size) { return static_cast<size_t>(size.width) * size.height; }

/// Calls `operation(size_t pixels, row...)` with one row of each image, from the first row to the last. Where no image
/// has a gap between its rows, they are all handed over as one long row.
template <typename Operation, typename... Bytes>
void ForEachRow(ImageSize size, Operation operation, PixelRows<Bytes>... images) {
  if ((images.Adjoin(size.width) && ...)) return operation(PixelCount(size), images.first...);
  for (int32_t y = 0; y < size.height; ++y) operation(size.width, images[y]...);
}

/// ForEachRow behind CheckRegion.
template <typename Operation, typename... Bytes>
SimdStatus ProcessRows(ImageSize size, Operation operation, PixelRows<Bytes>... images) {
  const SimdStatus status = CheckRegion(size, images.first...);
  if (status == SimdStatus::kOk) ForEachRow(size, operation, images...);
  return status;
}

}  // namespace drevo
