// The warp kernels of level 0: double precision throughout, pixel by pixel.
#include "primitives/image/rotate/warp_walk.h"

namespace drevo::rotate {
namespace {

/// Positions a hair below a whole number count as that number.
constexpr double kNudge = 1e-7;

struct Nearest {
  template <PixelLayoutCode kCode>
  static void Run(const WarpJob& job) {
    ForEachPixel(job, [&](int64_t x, int32_t row, double xs, double ys) {
      Samples<kCode>::Copy(job.dst, x, row, job.src, NearestIndex(0.5 + xs, job.srcMaxX),
                           NearestIndex(0.5 + ys, job.srcMaxY));
    });
  }
};

/// The left one of two taps, and the weight of the right one. A position on the last column takes it fully.
struct LinearTap {
  int32_t index;
  double fraction;

  static LinearTap At(double position, int32_t limit) {
    const int32_t index = Truncate(position + kNudge);
    if (index >= limit) return {limit - 1, 1.0};
    const int32_t inside = std::max(index, 0);
    return {inside, position - inside};
  }
};

struct Linear {
  template <PixelLayoutCode kCode>
  static void Run(const WarpJob& job) {
    using S = Samples<kCode>;
    using Element = typename S::Element;
    ForEachPixel(job, [&](int64_t x, int32_t row, double xs, double ys) {
      const auto [ix, fx] = LinearTap::At(xs, job.srcMaxX);
      const auto [iy, fy] = LinearTap::At(ys, job.srcMaxY);
      for (int c = 0; c < S::kChannels; ++c) {
        const double p00 = S::Read(job.src, c, ix, iy), p01 = S::Read(job.src, c, ix + 1, iy);
        const double p10 = S::Read(job.src, c, ix, iy + 1), p11 = S::Read(job.src, c, ix + 1, iy + 1);
        const double a = p00 + (p01 - p00) * fx;
        const double b = p10 + (p11 - p10) * fx;
        if constexpr (kCode.type == ElementType::k8u) {
          S::Write(job.dst, c, x, row, static_cast<Element>(Truncate((fy * (b - a) + 0.5) + a)));
        } else if constexpr (kCode.type == ElementType::k16u) {
          S::Write(job.dst, c, x, row, static_cast<Element>(Truncate(a + (b - a) * fy)));
        } else {
          S::Write(job.dst, c, x, row, static_cast<float>(a + (b - a) * fy));
        }
      }
    });
  }
};

/// The first of four taps, held inside the image, and the position from the second, in single precision.
struct CubicWindow {
  int32_t start;
  float fraction;

  static CubicWindow At(double position, int32_t limit) {
    const int32_t index = Truncate(position + kNudge);
    const int32_t start = index >= limit - 1 ? limit - 3 : index <= 0 ? 0 : index - 1;
    return {start, static_cast<float>((position - 1.0) - start)};
  }
};

/// The Lagrange weights of the taps -1, 0, 1 and 2 at `f`.
std::array<double, 4> CubicWeights(float f) {
  constexpr double kMinusSixth = -1.0 / 6, kThird = 1.0 / 3, kSixth = 1.0 / 6;
  const double t = f;
  const double h = t * 0.5;
  const double square = static_cast<double>(f * f);
  return {((t * kMinusSixth) * t - kThird) * t + t * h, ((t * (t * h) + 1.0) - square) - h,
          (((t * (-0.5)) * t) * t + t * h) + t, (t * (t * kSixth)) * t - t * kSixth};
}

struct Cubic {
  template <PixelLayoutCode kCode>
  static void Run(const WarpJob& job) {
    using S = Samples<kCode>;
    using Element = typename S::Element;
    ForEachPixel(job, [&](int64_t x, int32_t row, double xs, double ys) {
      const CubicWindow wx = CubicWindow::At(xs, job.srcMaxX), wy = CubicWindow::At(ys, job.srcMaxY);
      const auto a = CubicWeights(wx.fraction), b = CubicWeights(wy.fraction);
      for (int c = 0; c < S::kChannels; ++c) {
        double r[4];
        for (int j = 0; j < 4; ++j) {
          const auto p = [&](int i) { return S::Read(job.src, c, wx.start + i, wy.start + j); };
          r[j] = ((p(0) * a[0] + p(1) * a[1]) + p(2) * a[2]) + p(3) * a[3];
        }
        // The two orders of the vertical sum differ in the last bits only.
        const double v = kCode.IsPlanar() ? ((r[0] * b[0] + r[1] * b[1]) + r[2] * b[2]) + r[3] * b[3]
                                          : ((r[3] * b[3] + r[0] * b[0]) + r[1] * b[1]) + r[2] * b[2];
        if constexpr (std::is_same_v<Element, float>) {
          S::Write(job.dst, c, x, row, static_cast<float>(v));
        } else {
          constexpr double kMax = kElementMax<Element>;
          S::Write(job.dst, c, x, row, static_cast<Element>(v > kMax ? kMax : v < 0.0 ? 0 : Truncate(v + 0.5)));
        }
      }
    });
  }
};

}  // namespace

constinit const WarpKernelTable kWarpKernels_Generic = TableByLayoutCode([]<PixelLayoutCode kCode>() {
  return WarpKernels{Nearest::Run<kCode>, Linear::Run<kCode>, Cubic::Run<kCode>};
});

}  // namespace drevo::rotate
