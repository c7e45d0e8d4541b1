// How every warp kernel reaches its pixels: the walk of source coordinates along the spans, and the samples of a
// layout. Kernels are written once over these, for each sampler and layout.
#pragma once

#include <algorithm>
#include <cstring>

#include "primitives/image/rotate/convert.h"
#include "primitives/image/rotate/warp_kernels.h"
#include "primitives/unaligned.h"

namespace drevo::rotate {

/// Calls `span(row, first, last, xs, ys)` for each row, `row` counting from 0 at job.firstRow, with the source
/// coordinates of the span's first pixel; an empty span is called too. Coordinates along a row are to be accumulated,
/// xs += inverse.k[0] and ys += inverse.k[3] per pixel, never recomputed from the column: that is part of the results.
template <typename Span>
[[gnu::always_inline]] inline void ForEachSpan(const WarpJob& job, Span span) {
  const auto& k = job.inverse.k;
  double rx = k[1] * job.firstRow + k[2];
  double ry = k[4] * job.firstRow + k[5];
  for (int32_t row = 0, rows = job.lastRow - job.firstRow + 1; row < rows; ++row) {
    const int32_t first = job.spans[2 * row], last = job.spans[2 * row + 1];
    span(row, first, last, k[0] * first + rx, k[3] * first + ry);
    rx = rx + k[1];
    ry = ry + k[4];
  }
}

/// Calls `pixel(x, row, xs, ys)` for each pixel of the spans; `x` is 64-bit, as a span may end on the last int32.
/// `kRowBias` is added to the coordinates once at the start of each row, before they are accumulated.
template <double kRowBias = 0.0, typename Visit>
[[gnu::always_inline]] inline void ForEachPixel(const WarpJob& job, Visit pixel) {
  const double dx = job.inverse.k[0], dy = job.inverse.k[3];
  ForEachSpan(job, [&](int32_t row, int32_t first, int32_t last, double xs, double ys) {
    if constexpr (kRowBias != 0.0) xs = xs + kRowBias, ys = ys + kRowBias;
    for (int64_t x = first; x <= last; ++x) {
      pixel(x, row, xs, ys);
      xs = xs + dx;
      ys = ys + dy;
    }
  });
}

/// The samples of one layout: `kCode.Channels()` channels, each an element of an interleaved pixel or of a plane.
template <PixelLayoutCode kCode>
struct Samples {
  using Element = ElementOf<kCode>;
  static constexpr int kChannels = kCode.Channels();

  [[gnu::always_inline]] static Element Sample(const Image<const uint8_t>& src, int channel, int64_t x, int64_t y) {
    return Load<Element>(src.At(kCode, channel, x, y));
  }
  [[gnu::always_inline]] static double Read(const Image<const uint8_t>& src, int channel, int64_t x, int64_t y) {
    return Load<Element>(src.At(kCode, channel, x, y));
  }
  [[gnu::always_inline]] static float ReadFloat(const Image<const uint8_t>& src, int channel, int64_t x, int64_t y) {
    return static_cast<float>(Load<Element>(src.At(kCode, channel, x, y)));
  }
  [[gnu::always_inline]] static void Write(const Image<uint8_t>& dst, int channel, int64_t x, int64_t row,
                                           Element value) {
    Store(dst.At(kCode, channel, x, row), value);
  }
  [[gnu::always_inline]] static void Copy(const Image<uint8_t>& dst, int64_t x, int64_t row,
                                          const Image<const uint8_t>& src, int64_t sx, int64_t sy) {
    for (int channel = 0; channel < kChannels; ++channel) {
      std::memcpy(dst.At(kCode, channel, x, row), src.At(kCode, channel, sx, sy), sizeof(Element));
    }
  }
};

/// The largest value of an integer element.
template <typename Element>
inline constexpr double kElementMax = static_cast<Element>(~Element{0});

[[gnu::always_inline]] inline int32_t Clamp(int32_t value, int32_t low, int32_t high) {
  return std::min(std::max(value, low), high);
}

/// The pixel of a position that already holds the half. The spans keep every position on the source rectangle; the
/// clamp only keeps reads inside the image where coefficients of extreme size leave rounding errors above a half.
[[gnu::always_inline]] inline int32_t NearestIndex(double position, int32_t limit) {
  return Clamp(Truncate(position), 0, limit);
}

}  // namespace drevo::rotate
