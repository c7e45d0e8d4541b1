// The warp kernels of levels 1 to 4, whose arithmetic is laid out for SSE2 registers: the half of the nearest rule and
// the coordinates of a cubic span are formed once per row, linear 8-bit samples mix with Q14 weights, and the
// interpolation of the other types runs in single precision.
#include "primitives/arithmetic.h"
#include "primitives/image/rotate/warp_walk.h"

namespace drevo::rotate {
namespace {

struct Nearest {
  template <PixelLayoutCode kCode>
  static void Run(const WarpJob& job) {
    ForEachPixel<0.5>(job, [&](int64_t x, int32_t row, double px, double py) {
      Samples<kCode>::Copy(job.dst, x, row, job.src, NearestIndex(px, job.srcMaxX), NearestIndex(py, job.srcMaxY));
    });
  }
};

/// The left one of two taps. Only a position on the last column or row is moved; the clamp keeps reads inside the
/// image for positions that the spans never give.
[[gnu::always_inline]] inline int32_t LinearIndex(double position, int32_t limit) {
  const int32_t index = Truncate(position);
  return Clamp(index == limit ? limit - 1 : index, 0, limit - 1);
}

constexpr int32_t kQ14One = 1 << 14;

/// The weights of two taps in Q14, which add up to kQ14One.
struct Q14Pair {
  int16_t first;
  int16_t second;

  static Q14Pair Of(double fraction) {
    const int32_t weight = RoundToEven(fraction * kQ14One);
    return {Saturate<int16_t>(int64_t{kQ14One} - weight), Saturate<int16_t>(weight)};
  }
};

/// Of four 8-bit samples: each row to 1/64 of a sample, then the two rows.
[[gnu::always_inline]] inline uint8_t MixBytes(int32_t p00, int32_t p01, int32_t p10, int32_t p11, Q14Pair x,
                                               Q14Pair y) {
  const int16_t top = Saturate<int16_t>((p00 * x.first + p01 * x.second) >> 8);
  const int16_t bottom = Saturate<int16_t>((p10 * x.first + p11 * x.second) >> 8);
  return Saturate<uint8_t>((top * y.first + bottom * y.second + (1 << 19)) >> 20);
}

struct Linear {
  template <PixelLayoutCode kCode>
  static void Run(const WarpJob& job) {
    using S = Samples<kCode>;
    using Element = typename S::Element;
    ForEachPixel(job, [&](int64_t x, int32_t row, double xs, double ys) {
      const int32_t ix = LinearIndex(xs, job.srcMaxX), iy = LinearIndex(ys, job.srcMaxY);
      const double fx = xs - ix, fy = ys - iy;
      const Q14Pair wx = Q14Pair::Of(fx), wy = Q14Pair::Of(fy);
      for (int c = 0; c < S::kChannels; ++c) {
        const auto p = [&](int dx, int dy) { return S::ReadFloat(job.src, c, ix + dx, iy + dy); };
        if constexpr (kCode.type == ElementType::k8u) {
          const auto q = [&](int dx, int dy) { return S::Sample(job.src, c, ix + dx, iy + dy); };
          S::Write(job.dst, c, x, row, MixBytes(q(0, 0), q(1, 0), q(0, 1), q(1, 1), wx, wy));
        } else {
          const float sx = static_cast<float>(fx), sy = static_cast<float>(fy);
          float r;
          if constexpr (kCode.layout == Layout::kC1 && kCode.type == ElementType::k32f) {
            const float u = 1.0f - sx, v = 1.0f - sy;
            r = (p(0, 0) * u + p(1, 0) * sx) * v + (p(0, 1) * u + p(1, 1) * sx) * sy;
          } else if constexpr (kCode.layout == Layout::kC1) {
            const float u = 1.0f - sx, v = 1.0f - sy;
            r = (p(0, 0) * v + p(0, 1) * sy) * u + (p(1, 0) * v + p(1, 1) * sy) * sx;
          } else {
            const float top = p(0, 0) + sx * (p(1, 0) - p(0, 0));
            const float bottom = p(0, 1) + sx * (p(1, 1) - p(0, 1));
            r = top + sy * (bottom - top);
          }
          if constexpr (std::is_same_v<Element, float>) {
            S::Write(job.dst, c, x, row, r);
          } else {
            S::Write(job.dst, c, x, row, static_cast<Element>(RoundToEven(r)));
          }
        }
      }
    });
  }
};

/// Calls `pixel(x, row, xs, ys)` with the coordinates of each pixel of a span in single precision, which are first
/// gathered into job.scratch for the whole span.
template <typename Pixel>
void ForEachSpanInFloats(const WarpJob& job, Pixel pixel) {
  const double dx = job.inverse.k[0], dy = job.inverse.k[3];
  ForEachSpan(job, [&](int32_t row, int32_t first, int32_t last, double xs, double ys) {
    const int64_t n = int64_t{last} - first + 1;
    float* xn = job.scratch;
    float* yn = job.scratch + std::max<int64_t>(n, 0);
    for (int64_t i = 0; i < n; ++i) {
      xn[i] = static_cast<float>(xs), yn[i] = static_cast<float>(ys);
      xs = xs + dx;
      ys = ys + dy;
    }
    for (int64_t i = 0; i < n; ++i) {
      // Positions that the spans never give are left alone.
      const bool accepted = !(xn[i] < -1.0f || yn[i] < -1.0f || xn[i] > static_cast<float>(job.srcMaxX + 1) ||
                              yn[i] > static_cast<float>(job.srcMaxY + 1));
      if (accepted) pixel(first + i, row, xn[i], yn[i]);
    }
  });
}

/// The first of four taps, inside the image.
int32_t CubicStart(float position, int32_t limit) {
  const int32_t start = std::min(Truncate(position), limit - 2);
  return Clamp(start > 0 ? start - 1 : start, 0, limit - 3);
}

/// Two Q14 weights a word, the low one of the tap at window column 0 and the high one of column 1, for the positions
/// q / 512 within the window. The weights of columns 2 and 3 are those of 1536 - q, swapped.
constexpr std::array<uint32_t, 1537> kCubicWeightTable = [] {
  std::array<uint32_t, 1537> table{};
  // Rounds n / d to the nearest integer; no entry lies on a tie.
  const auto nearest = [](int64_t n, int64_t d) {
    return static_cast<int16_t>(n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d)));
  };
  for (int64_t q = 0; q <= 1536; ++q) {
    // 16384 L0(q / 512) and 16384 L1(q / 512), with L0(s) = -(s-1)(s-2)(s-3)/6 and L1(s) = s(s-2)(s-3)/2.
    const int16_t low = nearest(-(q - 512) * (q - 1024) * (q - 1536), 6 * 8192);
    const int16_t high = nearest(q * (q - 1024) * (q - 1536), 2 * 8192);
    table[q] = static_cast<uint16_t>(low) | uint32_t{static_cast<uint16_t>(high)} << 16;
  }
  return table;
}();

constexpr bool HasWeights(int q, int16_t low, int16_t high) {
  return kCubicWeightTable[q] == (static_cast<uint16_t>(low) | uint32_t{static_cast<uint16_t>(high)} << 16);
}
static_assert(HasWeights(0, 16384, 0) && HasWeights(1, 16325, 96) && HasWeights(256, 5120, 15360) &&
              HasWeights(511, 11, 16400) && HasWeights(512, 0, 16384) && HasWeights(768, -1024, 9216) &&
              HasWeights(1024, 0, 0) && HasWeights(1280, 1024, -5120) && HasWeights(1535, 11, -48) &&
              HasWeights(1536, 0, 0));

struct CubicTaps {
  int32_t start;
  std::array<int32_t, 4> weights;

  static CubicTaps At(float position, int32_t limit) {
    const int32_t start = CubicStart(position, limit);
    const int32_t q = Clamp(RoundToEven((position - static_cast<float>(start)) * 512.0f), 0, 1536);
    const auto low = [](uint32_t word) { return int32_t{static_cast<int16_t>(word)}; };
    const auto high = [](uint32_t word) { return int32_t{static_cast<int16_t>(word >> 16)}; };
    const uint32_t near = kCubicWeightTable[q], far = kCubicWeightTable[1536 - q];
    return {start, {low(near), high(near), high(far), low(far)}};
  }
};

/// The Lagrange weights of the taps -1, 0, 1 and 2 at `t`, in single precision.
std::array<float, 4> CubicWeights(float t) {
  constexpr float kK[4][4] = {{0, -1.0f / 3, 0.5f, -1.0f / 6},  // K0 to K3, tap -1
                              {1, -0.5f, -1, 0.5f},
                              {0, 1, 0.5f, -0.5f},
                              {0, -1.0f / 6, 0, 1.0f / 6}};
  const float square = t * t, cube = t * square;
  std::array<float, 4> w;
  for (int j = 0; j < 4; ++j) w[j] = (kK[j][3] * cube + kK[j][2] * square) + (kK[j][1] * t + kK[j][0]);
  return w;
}

struct Cubic {
  template <PixelLayoutCode kCode>
  static void Run(const WarpJob& job) {
    if constexpr (kCode.type == ElementType::k8u) {
      RunBytes<kCode>(job);
    } else {
      RunFloats<kCode>(job);
    }
  }

  template <PixelLayoutCode kCode>
  static void RunBytes(const WarpJob& job) {
    using S = Samples<kCode>;
    ForEachSpanInFloats(job, [&](int64_t x, int32_t row, float xs, float ys) {
      const CubicTaps h = CubicTaps::At(xs, job.srcMaxX), v = CubicTaps::At(ys, job.srcMaxY);
      for (int c = 0; c < S::kChannels; ++c) {
        int32_t sum = 0;
        for (int j = 0; j < 4; ++j) {
          int32_t taps = 0;
          for (int i = 0; i < 4; ++i) {
            taps += int32_t{Load<uint8_t>(job.src.At(kCode, c, h.start + i, v.start + j))} * h.weights[i];
          }
          sum += (taps >> 8) * v.weights[j];
        }
        S::Write(job.dst, c, x, row, Saturate<uint8_t>((sum + (1 << 19)) >> 20));
      }
    });
  }

  template <PixelLayoutCode kCode>
  static void RunFloats(const WarpJob& job) {
    using S = Samples<kCode>;
    using Element = typename S::Element;
    ForEachSpanInFloats(job, [&](int64_t x, int32_t row, float xs, float ys) {
      const int32_t sx = CubicStart(xs, job.srcMaxX), sy = CubicStart(ys, job.srcMaxY);
      const auto a = CubicWeights((xs - static_cast<float>(sx)) - 1.0f);
      const auto b = CubicWeights((ys - static_cast<float>(sy)) - 1.0f);
      for (int c = 0; c < S::kChannels; ++c) {
        float r[4];
        for (int j = 0; j < 4; ++j) {
          const auto p = [&](int i) { return S::ReadFloat(job.src, c, sx + i, sy + j); };
          r[j] = (p(0) * a[0] + p(1) * a[1]) + (p(2) * a[2] + p(3) * a[3]);
        }
        const float s = (r[0] * b[0] + r[2] * b[2]) + (r[1] * b[1] + r[3] * b[3]);
        if constexpr (std::is_same_v<Element, float>) {
          S::Write(job.dst, c, x, row, s);
        } else {
          S::Write(job.dst, c, x, row, static_cast<Element>(Clamp(RoundToEven(s), 0, 65535)));
        }
      }
    });
  }
};

}  // namespace

constinit const WarpKernelTable kWarpKernels_Sse2 = TableByLayoutCode([]<PixelLayoutCode kCode>() {
  return WarpKernels{Nearest::Run<kCode>, Linear::Run<kCode>, Cubic::Run<kCode>};
});

}  // namespace drevo::rotate
